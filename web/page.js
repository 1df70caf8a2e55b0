// The playground page: builds the controls the effect registered, sends the
// newest values to the worker (one request at a time) and shows its frames.
'use strict';

(() => {
  const C = self.GlimmerControls;
  const $ = (id) => document.getElementById(id);
  // Opened as a file, the browser refuses to start the effect's worker, and
  // the page would wait for it for ever: say how to serve the folder instead.
  if (location.protocol === 'file:') {
    $('busy').textContent = 'Not started';
    const m = $('message');
    m.textContent = 'This page must be served over HTTP: opened as a file, the browser does not start the ' +
      'effect\'s worker. Serve the folder it is in, for example with ' +
      '"python3 -m http.server --bind 127.0.0.1 8000 --directory build-web/site" from the top of a build, ' +
      'and open http://127.0.0.1:8000/';
    m.hidden = false;
    return;
  }
  const worker = new Worker('worker.js');

  let controls = [], raws = [], defaults = [];
  const view = { frame: 0, fps: { num: 24, den: 1 }, depth: 8, background: '#000000', input: 'sample.png', output: '' };
  let picture = null;       // { name, width, height, approximate }
  let inFlight = null;      // the render request the worker is working on
  let pending = null;       // the newest values not yet sent
  let playing = false, playTimer = null, lastPlayAt = 0;
  let lastFrame = null;     // what the canvas shows
  let nextId = 1;
  let rendersSent = 0;
  const answers = new Map();  // request id -> resolve, for pictures, hashes and saves
  let idleWaiters = [];
  const rows = [];

  function rgbOf(hex) {
    const v = parseInt(hex.slice(1), 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  }

  function ask(message, transfer) {
    const id = nextId++;
    return new Promise((resolve) => {
      answers.set(id, resolve);
      worker.postMessage(Object.assign({ id }, message), transfer || []);
    });
  }

  function showMessage(text) {
    const m = $('message');
    m.textContent = text || '';
    m.hidden = !text;
  }

  function setBusy() {
    const busy = $('busy');
    const working = inFlight !== null || pending !== null;
    busy.classList.toggle('working', working);
    $('frame').setAttribute('aria-busy', working ? 'true' : 'false');
    if (working) busy.textContent = 'Rendering frame ' + (pending || inFlight).frame + '…';
    else if (lastFrame) busy.textContent = 'Frame ' + lastFrame.frame + ', ' + lastFrame.width + ' × ' + lastFrame.height +
      ', ' + lastFrame.bitDepth + '-bit, rendered in ' + lastFrame.renderMs.toFixed(1) + ' ms';
  }

  // --- requests: at most one in flight, only the newest values waiting -----

  function wantFrame() {
    if (!picture || !controls.length) return;
    pending = {
      type: 'render', frame: view.frame, fpsNum: view.fps.num, fpsDen: view.fps.den, deep: view.depth === 16,
      raws: raws.slice(), background: rgbOf(view.background), askedAt: performance.now(),
    };
    pump();
    setBusy();
  }

  function pump() {
    if (inFlight || !pending) return;
    inFlight = pending;
    pending = null;
    inFlight.id = nextId++;
    rendersSent++;
    worker.postMessage(inFlight);
  }

  function onFrame(msg) {
    const request = inFlight;
    inFlight = null;
    if (msg.error) {
      showMessage('The effect could not render frame ' + request.frame + ': ' + msg.error);
      stopPlaying();
    } else {
      // The worker has drawn it on the canvas.
      lastFrame = { id: request.id, frame: msg.frame, width: msg.width, height: msg.height, bitDepth: msg.bitDepth,
        renderMs: msg.renderMs, workerMs: msg.workerMs, latencyMs: performance.now() - request.askedAt,
        raws: request.raws, fps: { num: request.fpsNum, den: request.fpsDen } };
    }
    pump();
    setBusy();
    if (!inFlight && !pending) {
      const waiters = idleWaiters;
      idleWaiters = [];
      waiters.forEach((w) => w());
    }
    if (!msg.error) document.dispatchEvent(new CustomEvent('glimmer-frame', { detail: lastFrame }));
    if (!inFlight && !pending) {
      if (playing) schedulePlay();
    }
  }

  worker.onmessage = (event) => {
    const msg = event.data;
    if (msg.type === 'controls') return onControls(msg.controls);
    if (msg.type === 'frame') return onFrame(msg);
    if (msg.type === 'error' && msg.request === 'render') return onFrame({ error: msg.message });
    const resolve = answers.get(msg.id);
    if (resolve) {
      answers.delete(msg.id);
      resolve(msg);
    } else if (msg.type === 'error') {
      showMessage(msg.message);
    }
  };
  worker.onerror = (e) => showMessage('The effect\'s worker failed: ' + (e.message || 'unknown error'));

  // --- controls --------------------------------------------------------------

  function stepOf(c) {
    return c.type === 'integer' ? '1' : String(Math.pow(10, -C.shownDigits(c)));
  }

  function showControl(i) {
    const c = controls[i], row = rows[i];
    row.number.value = C.shownFromRaw(c, raws[i]);
    row.range.value = String(raws[i] / C.shownScale(c));
    row.box.classList.remove('invalid');
  }

  function buildControls() {
    const box = $('controls');
    controls.forEach((c, i) => {
      const key = C.optionOf(c);
      const row = document.createElement('div');
      row.className = 'control';
      const label = document.createElement('label');
      label.htmlFor = 'control-' + key;
      label.textContent = c.name;
      if (c.percent || c.type === 'angle') {
        const unit = document.createElement('span');
        unit.className = 'unit';
        unit.textContent = c.percent ? ' %' : ' °';
        label.append(unit);
      }
      const range = document.createElement('input');
      range.type = 'range';
      range.id = 'control-' + key;
      const [sMin, sMax] = C.sliderRange(c);
      range.min = String(sMin / C.shownScale(c));
      range.max = String(sMax / C.shownScale(c));
      range.step = stepOf(c);
      const number = document.createElement('input');
      number.type = 'number';
      number.id = 'value-' + key;
      number.step = 'any';
      const [vMin, vMax] = C.validRange(c);
      number.min = String(vMin / C.shownScale(c));
      number.max = String(vMax / C.shownScale(c));
      const unit = c.percent ? ' (%)' : c.type === 'angle' ? ' (degrees)' : '';
      number.setAttribute('aria-label', c.name + ' value' + unit);
      range.setAttribute('aria-label', c.name + unit);
      row.append(label, range, number);
      box.append(row);
      rows.push({ box: row, range, number });

      range.addEventListener('input', () => {
        const raw = C.rawFromShown(c, range.value);
        if (raw === null) return;
        raws[i] = raw;
        number.value = C.shownFromRaw(c, raw);
        row.classList.remove('invalid');
        changed();
      });
      number.addEventListener('input', () => {
        const raw = C.rawFromShown(c, number.value);
        row.classList.toggle('invalid', raw === null);
        if (raw === null) return;
        raws[i] = raw;
        range.value = String(raw / C.shownScale(c));
        changed();
      });
      // An unusable entry goes back to the value in use when the field is left.
      number.addEventListener('change', () => { if (C.rawFromShown(c, number.value) === null) showControl(i); });
    });
  }

  function onControls(list) {
    controls = list;
    defaults = list.map((c) => c.default);
    raws = defaults.slice();
    buildControls();
    readAddress();
    showAll();
    loadSample();
  }

  // --- the view: time, rate, depth, background -------------------------------

  function scrubLast() {
    return Math.max(Math.round((10 * view.fps.num) / view.fps.den) - 1, view.frame);
  }

  function showAll() {
    controls.forEach((_, i) => showControl(i));
    $('scrub').max = String(scrubLast());
    $('scrub').value = String(view.frame);
    $('frame-number').max = String(C.lastFrameAt(view.fps));
    $('frame-number').value = String(view.frame);
    $('fps').value = C.fpsText(view.fps);
    if ($('fps').value !== C.fpsText(view.fps)) {
      // A rate from the address that the list does not hold.
      const option = document.createElement('option');
      option.value = option.textContent = C.fpsText(view.fps);
      $('fps').append(option);
      $('fps').value = option.value;
    }
    $('depth').value = String(view.depth);
    $('background').value = view.background;
    showOutputs();
  }

  function outputName() {
    return C.outputNameFor(view.input, view.frame);
  }

  function showOutputs() {
    view.output = outputName();
    $('command').value = C.commandLine(controls, raws, view);
    const note = $('command-note');
    note.hidden = !(picture && picture.approximate);
    note.textContent = note.hidden ? '' : 'This picture was decoded by the browser, so the frame here is close to, ' +
      'not exactly, the one the command line renders: glimmerflight reads ' + view.input + ' itself, JPEG included.';
    history.replaceState(null, '', C.addressOf(controls, raws, view));
  }

  function readAddress() {
    const read = C.readAddress(controls, raws, view, location.hash);
    raws = read.raws;
    Object.assign(view, read.view);
    view.frame = Math.min(view.frame, C.lastFrameAt(view.fps));
  }

  function changed() {
    showOutputs();
    wantFrame();
  }

  function setFrame(frame) {
    view.frame = Math.max(0, Math.min(frame, C.lastFrameAt(view.fps)));
    $('scrub').max = String(scrubLast());
    $('scrub').value = String(view.frame);
    $('frame-number').value = String(view.frame);
    changed();
  }

  $('scrub').addEventListener('input', () => setFrame(Number($('scrub').value)));
  $('frame-number').addEventListener('input', () => {
    const v = $('frame-number').value;
    if (/^\d+$/.test(v)) setFrame(Number(v));
  });
  $('fps').addEventListener('change', () => {
    const [num, den] = $('fps').value.split('/').map(Number);
    view.fps = { num, den: den || 1 };
    showAll();
    setFrame(view.frame);
  });
  $('depth').addEventListener('change', () => { view.depth = Number($('depth').value); changed(); });
  $('background').addEventListener('input', () => { view.background = $('background').value; changed(); });
  $('reset').addEventListener('click', () => {
    raws = defaults.slice();
    controls.forEach((_, i) => showControl(i));
    changed();
  });

  // --- play: in-order frames at the chosen rate -----------------------------

  function schedulePlay() {
    clearTimeout(playTimer);
    const period = (1000 * view.fps.den) / view.fps.num;
    const wait = Math.max(0, lastPlayAt + period - performance.now());
    playTimer = setTimeout(() => {
      if (!playing) return;
      lastPlayAt = performance.now();
      setFrame(view.frame >= Number($('scrub').max) ? 0 : view.frame + 1);
    }, wait);
  }

  function stopPlaying() {
    playing = false;
    clearTimeout(playTimer);
    $('play').textContent = 'Play';
    $('play').setAttribute('aria-pressed', 'false');
  }

  $('play').addEventListener('click', () => {
    if (playing) return stopPlaying();
    playing = true;
    $('play').textContent = 'Pause';
    $('play').setAttribute('aria-pressed', 'true');
    lastPlayAt = performance.now();
    if (!inFlight && !pending) schedulePlay();
  });

  // --- pictures --------------------------------------------------------------

  async function loadPicture(name, bytes) {
    $('busy').textContent = 'Reading ' + name + '…';
    const answer = await ask({ type: 'picture', name, bytes }, [bytes]);
    if (answer.type === 'error' || answer.refused) {
      showMessage(answer.refused || answer.message);
      setBusy();
      return false;
    }
    showMessage('');
    picture = answer;
    view.input = name;
    $('picture-name').textContent = name + ' (' + answer.width + ' × ' + answer.height + ', ' + answer.bitDepth +
      '-bit' + (answer.approximate ? ', decoded by the browser: approximate' : '') + ')';
    changed();
    return true;
  }

  async function loadFile(file) {
    if (!file) return false;
    return loadPicture(file.name, await file.arrayBuffer());
  }

  async function loadSample() {
    try {
      const response = await fetch('sample.png');
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return loadPicture('sample.png', await response.arrayBuffer());
    } catch (e) {
      showMessage('The sample picture could not be loaded: ' + e.message);
      return false;
    }
  }

  $('file').addEventListener('change', () => loadFile($('file').files[0]));
  $('sample').addEventListener('click', loadSample);
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) loadFile(file);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('file').click(); }
  });

  // --- out: command line and saved frame ---------------------------------------

  $('copy').addEventListener('click', async () => {
    const text = $('command').value;
    try {
      await navigator.clipboard.writeText(text);
      $('copied').textContent = 'Copied.';
    } catch (e) {
      $('command').select();
      $('copied').textContent = 'Select the text above and copy it.';
    }
  });

  $('save').addEventListener('click', async () => {
    if (!lastFrame) return;
    const answer = await ask({ type: 'save' });
    if (answer.type === 'error') return showMessage(answer.message);
    const url = URL.createObjectURL(new Blob([answer.png], { type: 'image/png' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = outputName();
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });

  // What tests and the curious can ask the page.
  self.playground = {
    idle: () => (inFlight || pending ? new Promise((resolve) => idleWaiters.push(resolve)) : Promise.resolve()),
    lastFrame: () => lastFrame,
    frameHash: async () => (await ask({ type: 'hash' })).hash,
    framePng: async () => (await ask({ type: 'save' })).png,
    picture: () => picture,
    controls: () => controls,
    playing: () => playing,
    rendersSent: () => rendersSent,
  };

  // The worker draws the frames itself: no copy of the pixels comes back.
  const offscreen = $('frame').transferControlToOffscreen();
  worker.postMessage({ type: 'start', canvas: offscreen }, [offscreen]);
})();
