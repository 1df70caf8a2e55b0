// The page's control values against the command line's reading of them:
// the command the page prints names each control's option and a value the
// command line takes as the same raw value, and what a user types into a
// number field means what the same text means on the command line.
// Usage: node controls_test.js SCENE_RUNNER CLI_VALUES CONTROLS_JS
'use strict';

const path = require('path');
const { execFileSync } = require('child_process');

const [sceneRunner, cliValues, controlsJs] = process.argv.slice(2).map((a) => path.resolve(a));
const C = require(controlsJs);
const controls = JSON.parse(execFileSync(sceneRunner, ['--controls'], { encoding: 'utf8' }));

// Asks the command line about many values at once: [index, text] -> raw or null.
function cliRead(queries) {
  const input = queries.map(([i, text]) => i + ' ' + text).join('\n') + '\n';
  const lines = execFileSync(cliValues, { input, encoding: 'utf8', maxBuffer: 1 << 28 }).trim().split('\n');
  const end = lines.indexOf('end');
  return { options: lines.slice(0, end).map((l) => l.replace(/^option /, '')),
    raws: lines.slice(end + 1).map((l) => (l === 'no' ? null : Number(l))) };
}

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (!ok) failures++;
}

// A small fixed-seed generator (mulberry32), so every run tries the same values.
let seed = 7;
function random(n) {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
}

// Raw values to try per control: the ends, around zero, and a spread between.
function rawsFor(c) {
  const [lo, hi] = C.validRange(c);
  const raws = new Set([lo, hi, 0, 1, -1, c.default, lo + 1, hi - 1].filter((r) => r >= lo && r <= hi));
  for (let k = 0; k < 3000; k++) raws.add(lo + random(hi - lo + 1));
  return [...raws];
}

// Texts a user might type: short decimals, halves between raw values (where
// rounding decides), exponents, junk and values beyond the range.
function textsFor(c) {
  const [lo, hi] = C.validRange(c);
  const scale = C.shownScale(c);
  const texts = ['', 'abc', '1e', '--1', '0x10', '1,5', ' 2', 'Infinity', 'NaN', '1e400', '-0', '.5', '5.'];
  for (let k = 0; k < 1500; k++) {
    const raw = lo + random(hi - lo + 1);
    texts.push(String(Number((raw / scale).toFixed(random(4)))));
    if (c.type !== 'integer') texts.push(String((raw + 0.5) / scale));
  }
  texts.push(String((hi + 1) / scale), String((lo - 1) / scale), '1e3', '-2.5e-1');
  return texts;
}

const { options } = cliRead([]);
controls.forEach((c, i) => check('--' + C.optionOf(c) === options[i],
  c.name + ': the page\'s option --' + C.optionOf(c) + ' is the command line\'s ' + options[i]));

controls.forEach((c, i) => {
  // Every value the page can hold, as it prints it in the command.
  const raws = rawsFor(c);
  const texts = raws.map((r) => C.commandValue(c, r));
  const read = cliRead(texts.map((t) => [i, t])).raws;
  const wrong = raws.filter((r, k) => read[k] !== r);
  check(wrong.length === 0, c.name + ': the command line reads all ' + raws.length + ' printed values back' +
    (wrong.length ? ' (not ' + wrong.slice(0, 3).map((r) => r + ' as ' + C.commandValue(c, r)).join(', ') + ')' : ''));
  const unshown = raws.filter((r) => C.rawFromShown(c, C.shownFromRaw(c, r)) !== r);
  check(unshown.length === 0, c.name + ': every value shown in the number field reads back as itself');

  // What a user types: the same value as on the command line (a percentage
  // where the control shows one), or refused by both.
  const typed = textsFor(c);
  const cli = cliRead(typed.map((t) => [i, c.percent ? t + '%' : t])).raws;
  const differ = typed.filter((t, k) => C.rawFromShown(c, t) !== cli[k]);
  check(differ.length === 0, c.name + ': ' + typed.length + ' typed texts mean what they mean on the command line' +
    (differ.length ? ' (not ' + differ.slice(0, 4).map((t) => JSON.stringify(t) + ': page ' + C.rawFromShown(c, t) +
      ', command line ' + cli[typed.indexOf(t)]).join('; ') + ')' : ''));
});

// The last frame the page offers is the last the host kit's time units hold.
[[{ num: 24, den: 1 }, 1073741823], [{ num: 30000, den: 1001 }, 2145338], [{ num: 60000, den: 2002 }, 2145338],
  [{ num: 25, den: 2 }, 1073741823], [{ num: 24, den: 1000 }, 17179869]].forEach(([fps, last]) =>
  check(C.lastFrameAt(fps) === last, fps.num + '/' + fps.den + ': the last frame is ' + last +
    ' (not ' + C.lastFrameAt(fps) + ')'));

console.log(failures ? failures + ' checks failed' : 'all checks passed');
process.exit(failures ? 1 : 0);
