// The controls as the effect registered them, turned into what the page
// shows and what the command line takes: raw values (16.16 fixed point or
// plain integers), the text a user types, the command and the page address.
// Used by the page and by node (require).
'use strict';

(function (exports) {
  const ONE = 65536;
  // An angle holds any 16.16 value; its slider spans a turn each way.
  const ANGLE_MIN = -2147483648, ANGLE_MAX = 2147483647, ANGLE_TURN = 360 * ONE;

  // Nearest integer, halves away from zero, as the command line rounds.
  function roundHalfAway(v) {
    return v < 0 ? -Math.round(-v) : Math.round(v);
  }

  // The command-line option of a control: the first word of its name.
  function optionOf(control) {
    return control.name.split(/\s+/)[0].toLowerCase();
  }

  function validRange(c) {
    return c.type === 'angle' ? [ANGLE_MIN, ANGLE_MAX] : [c.validMin, c.validMax];
  }

  function sliderRange(c) {
    return c.type === 'angle' ? [-ANGLE_TURN, ANGLE_TURN] : [c.sliderMin, c.sliderMax];
  }

  // What one unit the user sees is in raw units: 1 for integers, 1/65536 for
  // fixed values, and a hundredth of that for a percentage.
  function shownScale(c) {
    if (c.type === 'integer') return 1;
    return c.percent ? ONE / 100 : ONE;
  }

  // Digits after the point the slider steps by.
  function shownDigits(c) {
    if (c.type === 'integer') return 0;
    if (c.type === 'angle') return 1;
    return c.precision;
  }

  // The raw value of what the user typed, or null when it is no number or
  // lies outside the control's valid range.
  // The text is read as the command line reads a value: an optional sign,
  // digits with an optional fraction and exponent for fixed values, digits
  // alone for integers.
  function rawFromShown(c, text) {
    const s = String(text);
    const pattern = c.type === 'integer' ? /^[+-]?\d+$/ : /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
    if (!pattern.test(s)) return null;
    const v = Number(s);
    if (!Number.isFinite(v)) return null;
    let raw;
    if (c.type === 'integer') {
      raw = v;
    } else if (c.percent) {
      raw = roundHalfAway((v / 100) * ONE);
    } else {
      raw = roundHalfAway(v * ONE);
    }
    const [lo, hi] = validRange(c);
    return raw >= lo && raw <= hi ? raw : null;
  }

  // The shortest text the user could type for this raw value.
  function shownFromRaw(c, raw) {
    if (c.type === 'integer') return String(raw);
    const exact = raw / shownScale(c);
    for (let digits = 0; digits <= 16; digits++) {
      const text = String(Number(exact.toFixed(digits)));
      if (rawFromShown(c, text) === raw) return text;
    }
    return String(exact);
  }

  // The shortest decimal the command line reads back as this raw value.
  function commandValue(c, raw) {
    if (c.type === 'integer') return String(raw);
    const exact = raw / ONE;
    for (let digits = 0; digits <= 16; digits++) {
      const text = String(Number(exact.toFixed(digits)));
      if (roundHalfAway(Number(text) * ONE) === raw) return text;
    }
    return String(exact);
  }

  // A value from the page address: the command line's form.
  function rawFromCommand(c, text) {
    const s = String(text).trim();
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
    const v = Number(s);
    const raw = c.type === 'integer' ? (Number.isInteger(v) ? v : null) : roundHalfAway(v * ONE);
    if (raw === null) return null;
    const [lo, hi] = validRange(c);
    return raw >= lo && raw <= hi ? raw : null;
  }

  // A word for a POSIX shell, quoted when it holds anything but safe characters.
  function shellWord(word) {
    if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
    return "'" + word.replace(/'/g, "'\\''") + "'";
  }

  // A file name as a path that no command reads as an option.
  function pathWord(name) {
    return name.startsWith('-') ? './' + name : name;
  }

  function fpsText(fps) {
    return fps.den === 1 ? String(fps.num) : fps.num + '/' + fps.den;
  }

  // The file the page saves a frame of input as, and the command line writes.
  function outputNameFor(input, frame) {
    const base = (String(input).split('/').pop() || 'frame').replace(/\.[^.]*$/, '') || 'frame';
    return base + '_frame' + frame + '.png';
  }

  // -o takes a pattern, where % starts a frame field: a file name's own
  // percent signs are written %%.
  function outputPattern(name) {
    return name.replace(/%/g, '%%');
  }

  // The glimmerflight render command of one frame with these values.
  function commandLine(controls, raws, view) {
    const words = ['glimmerflight', 'render', pathWord(view.input), '-o', pathWord(outputPattern(view.output)),
      '--frames', String(view.frame),
      '--fps', fpsText(view.fps), '--depth', String(view.depth)];
    controls.forEach((c, i) => words.push('--' + optionOf(c), commandValue(c, raws[i])));
    return words.map(shellWord).join(' ');
  }

  // The page address's fragment for these values, and back.
  function addressOf(controls, raws, view) {
    const p = new URLSearchParams();
    p.set('frame', String(view.frame));
    p.set('fps', fpsText(view.fps));
    p.set('depth', String(view.depth));
    p.set('bg', view.background.replace('#', ''));
    controls.forEach((c, i) => p.set(optionOf(c), commandValue(c, raws[i])));
    return '#' + p.toString();
  }

  // Reads what it can from an address fragment; anything unreadable keeps
  // the value it had.
  function readAddress(controls, raws, view, fragment) {
    const p = new URLSearchParams(String(fragment).replace(/^#/, ''));
    const out = { raws: raws.slice(), view: Object.assign({}, view, { fps: Object.assign({}, view.fps) }) };
    controls.forEach((c, i) => {
      if (!p.has(optionOf(c))) return;
      const raw = rawFromCommand(c, p.get(optionOf(c)));
      if (raw !== null) out.raws[i] = raw;
    });
    const frame = p.get('frame');
    if (frame !== null && /^\d{1,9}$/.test(frame)) out.view.frame = Number(frame);
    const fps = p.get('fps');
    const m = fps && /^(\d{1,8})(?:\/(\d{1,8}))?$/.exec(fps);
    // The command line's limits: N 1..42949672, D 1..21474836.
    if (m && Number(m[1]) > 0 && Number(m[1]) <= 42949672 && (!m[2] || (Number(m[2]) > 0 && Number(m[2]) <= 21474836)))
      out.view.fps = { num: Number(m[1]), den: m[2] ? Number(m[2]) : 1 };
    const depth = p.get('depth');
    if (depth === '8' || depth === '16') out.view.depth = Number(depth);
    const bg = p.get('bg');
    if (bg && /^[0-9a-fA-F]{6}$/.test(bg)) out.view.background = '#' + bg.toLowerCase();
    return out;
  }

  // The last frame the host's time range holds at this rate: the host kit's
  // smallest units step by the denominator in lowest terms (2 where that is 1),
  // and frame x step must stay below 2^31.
  function lastFrameAt(fps) {
    let a = fps.num, b = fps.den;
    while (b) [a, b] = [b, a % b];
    const step = fps.den / a === 1 ? 2 : fps.den / a;
    return Math.floor(2147483647 / step);
  }

  Object.assign(exports, {
    ONE, roundHalfAway, optionOf, validRange, sliderRange, shownScale, shownDigits, rawFromShown, shownFromRaw,
    commandValue, rawFromCommand, shellWord, fpsText, commandLine, outputNameFor, addressOf, readAddress, lastFrameAt,
  });
})(typeof module !== 'undefined' && module.exports ? module.exports : (self.GlimmerControls = {}));
