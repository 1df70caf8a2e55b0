// The playground page in headless Chromium, served on 127.0.0.1, against the
// command-line host: frames set through the page's inputs hash the same as
// the command line's PNG for the same values, a played sequence ends on the
// same frame as a cold render, the copied command gives the same pixels, and
// a picture over the size limit is refused with a message.
// Usage: node page_test.js SITE_DIR NPM_DIR GLIMMERFLIGHT SAMPLE_PNG [SCREENSHOT_PNG]
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { execFileSync, spawnSync } = require('child_process');

const [siteDir, npmDir, cliPath, samplePath, screenshotPath] = process.argv.slice(2).map((a) => path.resolve(a));
const SKIP = 77;

function skip(reason) {
  console.log('skipped: ' + reason);
  process.exit(SKIP);
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) { /* next */ }
  }
  return null;
}

if (!fs.existsSync(path.join(siteDir, 'glimmer_web.wasm'))) skip('no site at ' + siteDir + ' (run scripts/build-web.sh)');
let puppeteer;
try {
  puppeteer = require(path.resolve(npmDir, 'node_modules', 'puppeteer-core'));
} catch (e) {
  skip('puppeteer-core not installed in ' + npmDir + ' (scripts/build-web.sh installs it with npm)');
}
const chromium = process.env.GLIMMERFLIGHT_CHROMIUM || findOnPath('chromium') || findOnPath('chromium-browser');
if (!chromium) skip('chromium not found on the PATH (or GLIMMERFLIGHT_CHROMIUM)');

const png = require(path.resolve(siteDir, 'png.js'));

// SHA-256 of RGBA samples as a PNG holds them unfiltered.
function samplesHash(image) {
  const bytes = image.bitDepth === 16 ? Buffer.alloc(image.samples.length * 2) : Buffer.alloc(image.samples.length);
  for (let i = 0; i < image.samples.length; i++) {
    if (image.bitDepth === 16) bytes.writeUInt16BE(image.samples[i], 2 * i);
    else bytes[i] = image.samples[i];
  }
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The words of a command the page printed; it quotes with single quotes only.
function shellWords(line) {
  const words = [];
  const re = /'((?:[^']|'\\'')*)'|(\S+)/g;
  let m;
  while ((m = re.exec(line))) words.push(m[1] !== undefined ? m[1].replace(/'\\''/g, "'") : m[2]);
  return words;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.png': 'image/png' };

function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(root, name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (!ok) failures++;
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmer-web-'));
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(cliPath, path.join(bin, 'glimmerflight'));
  const server = await serve(path.resolve(siteDir));
  const url = 'http://127.0.0.1:' + server.address().port + '/index.html';
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + path.join(work, 'profile')];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
    env: Object.assign({}, process.env, { XDG_CONFIG_HOME: path.join(work, 'config'), HOME: work }) });
  try {
    await browser.defaultBrowserContext().overridePermissions(new URL(url).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url);
    await page.waitForFunction(() => self.playground && self.playground.lastFrame(), { timeout: 20000 });

    const names = await page.evaluate(() => self.playground.controls().map((c) => c.name));
    check(names.length === 6, 'the page shows the six controls the effect registered: ' + names.join(', '));

    // Drop the sample picture onto the frame.
    const sample = fs.readFileSync(samplePath);
    async function dropFile(name, bytes) {
      await page.evaluate(async (name, base64) => {
        const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name, { type: 'image/png' }));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, name, Buffer.from(bytes).toString('base64'));
    }
    const before = await page.evaluate(() => self.playground.lastFrame().id);
    await dropFile('dropped sample.png', sample);
    await page.waitForFunction((id) => self.playground.picture() && self.playground.picture().name === 'dropped sample.png' &&
      self.playground.lastFrame().id > id, { timeout: 10000 }, before);
    fs.copyFileSync(samplePath, path.join(work, 'dropped sample.png'));

    async function setNumber(id, value) {
      await page.click('#' + id, { clickCount: 3 });
      await page.keyboard.press('Backspace');
      await page.type('#' + id, String(value));
    }
    async function settle() {
      await page.evaluate(() => self.playground.idle());
    }
    // Runs the page's command line and compares its PNG with the page's frame.
    async function matchesCommandLine(what) {
      await settle();
      await page.click('#copy');
      await page.waitForFunction(() => document.getElementById('copied').textContent !== '', { timeout: 5000 });
      const copied = await page.$eval('#copied', (e) => e.textContent);
      const command = await page.evaluate(() => navigator.clipboard.readText());
      check(copied === 'Copied.', what + ': Copy command line put it on the clipboard (' + copied + ')');
      await page.evaluate(() => { document.getElementById('copied').textContent = ''; });
      const words = shellWords(command);
      check(words[0] === 'glimmerflight' && words[1] === 'render', what + ': the command is a glimmerflight render: ' + command);
      const out = path.join(work, words[words.indexOf('-o') + 1]);
      fs.rmSync(out, { force: true });
      // As a user pastes it: into a shell, with glimmerflight on the PATH.
      const run = spawnSync('sh', ['-c', command], { cwd: work, encoding: 'utf8',
        env: Object.assign({}, process.env, { PATH: bin + ':' + process.env.PATH }) });
      check(run.status === 0, what + ': the command line ran (' + (run.error ? run.error.message : '') + (run.stderr || '').trim() + ')');
      if (run.status !== 0) return;
      const cliImage = await png.decodePng(new Uint8Array(fs.readFileSync(out)));
      const pageHash = await page.evaluate(() => self.playground.frameHash());
      check(pageHash === samplesHash(cliImage), what + ': the frame hashed in wasm equals the command line\'s PNG');
      const saved = await png.decodePng(new Uint8Array(Object.values(await page.evaluate(async () =>
        Array.from(new Uint8Array(await self.playground.framePng()))))));
      check(samplesHash(saved) === samplesHash(cliImage) && saved.bitDepth === cliImage.bitDepth,
        what + ': the saved frame has the command line\'s pixels');
    }

    // Values set through the page's own inputs, one row per scene.
    const scenes = [
      { what: 'defaults at frame 0', steps: [] },
      { what: 'typed values, 16-bit at 30 fps', steps: [['select', 'fps', '30'], ['select', 'depth', '16'],
        ['number', 'value-speed', '2.5'], ['number', 'value-size', '250.5'], ['number', 'frame-number', '30']] },
      { what: 'negative scatter, phase, blend in percent, 29.97 fps', steps: [['select', 'depth', '8'],
        ['select', 'fps', '30000/1001'], ['number', 'value-scatter', '-300'], ['number', 'value-phase', '45.5'],
        ['number', 'value-blend', '35'], ['number', 'frame-number', '7']] },
      { what: 'grid slider moved with the keyboard', steps: [['keys', 'control-grid', ['ArrowRight', 'ArrowRight']]] },
      { what: 'reset to defaults', steps: [['click', 'reset']] },
    ];
    for (const scene of scenes) {
      for (const [kind, id, value] of scene.steps) {
        if (kind === 'select') await page.select('#' + id, value);
        else if (kind === 'number') await setNumber(id, value);
        else if (kind === 'click') await page.click('#' + id);
        else if (kind === 'keys') {
          await page.focus('#' + id);
          for (const key of value) await page.keyboard.press(key);
        }
      }
      await matchesCommandLine(scene.what);
    }
    // A burst of changes while a frame renders: only the newest values are
    // sent after it, and the frame shown is theirs.
    await settle();
    const sentBefore = await page.evaluate(() => self.playground.rendersSent());
    await page.evaluate(() => {
      const size = document.getElementById('value-size');
      for (let v = 30; v <= 230; v += 10) {
        size.value = String(v);
        size.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await settle();
    const sentForBurst = (await page.evaluate(() => self.playground.rendersSent())) - sentBefore;
    check(sentForBurst <= 2, 'a burst of 21 changes sent ' + sentForBurst + ' requests');
    await matchesCommandLine('the last of a burst of changes');
    await setNumber('value-size', '100');

    // A picture whose name a shell or the command line would otherwise read as
    // code or as an option: the command still renders it and nothing else.
    const awkward = "-x $(touch pwned) it's.png";
    await dropFile(awkward, sample);
    await page.waitForFunction((name) => self.playground.picture().name === name, { timeout: 10000 }, awkward);
    fs.copyFileSync(samplePath, path.join(work, awkward));
    await matchesCommandLine('a picture named ' + awkward);
    check(!fs.existsSync(path.join(work, 'pwned')), 'the picture\'s name ran nothing');
    await dropFile('dropped sample.png', sample);
    await page.waitForFunction(() => self.playground.picture().name === 'dropped sample.png', { timeout: 10000 });

    const grid = await page.$eval('#value-grid', (e) => e.value);
    check(grid === '4', 'after Reset Grid Spacing shows its default again (' + grid + ')');

    // The page's address holds the view: a second page opened from it shows the same frame.
    await setNumber('value-speed', '-1.25');
    await setNumber('value-phase', '270');
    await page.select('#fps', '25');
    await page.select('#depth', '16');
    await setNumber('frame-number', '11');
    await settle();
    const address = await page.evaluate(() => location.href);
    const shownHash = await page.evaluate(() => self.playground.frameHash());
    const linked = await browser.newPage();
    await linked.goto(address);
    await linked.waitForFunction(() => self.playground && self.playground.lastFrame(), { timeout: 20000 });
    await linked.evaluate(() => self.playground.idle());
    const linkedView = await linked.evaluate(async () => ({ hash: await self.playground.frameHash(),
      frame: self.playground.lastFrame().frame, command: document.getElementById('command').value }));
    await linked.close();
    check(linkedView.hash === shownHash && linkedView.frame === 11 && / --speed -1\.25 .*--phase 270 /.test(linkedView.command),
      'a page opened from the address shows the same frame: ' + address.replace(/^.*#/, '#'));

    // Play 24 frames from frame 0 and stop on the 24th.
    await page.select('#fps', '24');
    await page.select('#depth', '8');
    await setNumber('value-phase', '0');
    await setNumber('value-speed', '1.5');
    await setNumber('frame-number', '0');
    await settle();
    const played = await page.evaluate(() => new Promise((resolve) => {
      const frames = [];
      document.addEventListener('glimmer-frame', function seen(e) {
        frames.push(e.detail.frame);
        if (e.detail.frame === 24) {
          document.getElementById('play').click();
          document.removeEventListener('glimmer-frame', seen);
          resolve(frames);
        }
      });
      document.getElementById('play').click();
    }));
    check(played.join(',') === Array.from({ length: 24 }, (_, i) => i + 1).join(','),
      'Play showed frames 1 to 24 in order: ' + played.join(','));
    check(!(await page.evaluate(() => self.playground.playing())), 'Pause stopped the play');
    await matchesCommandLine('frame 24 after playing');

    // A picture over the size limit is refused and the page keeps working.
    const wide = await png.encodePng(4097, 2, 8, new Uint16Array(4097 * 2 * 4).fill(200));
    await dropFile('wide.png', wide);
    await page.waitForFunction(() => !document.getElementById('message').hidden, { timeout: 10000 });
    const message = await page.$eval('#message', (e) => e.textContent);
    check(/wide\.png/.test(message) && /4097 × 2/.test(message) && /4096 × 4096/.test(message),
      'the wide picture is refused with a message: ' + message);
    check((await page.evaluate(() => self.playground.picture().name)) === 'dropped sample.png', 'the picture in use stays');
    await setNumber('value-size', '80');
    await matchesCommandLine('a frame after the refused picture');

    // A JPEG goes through the browser's decoder and says it is approximate.
    const beforeJpeg = await page.evaluate(() => self.playground.lastFrame().id);
    await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(64, 48);
      const g = canvas.getContext('2d');
      g.fillStyle = '#c08040';
      g.fillRect(0, 0, 64, 48);
      g.fillStyle = '#2060e0';
      g.fillRect(16, 12, 32, 24);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      const transfer = new DataTransfer();
      transfer.items.add(new File([blob], 'photo.jpg', { type: 'image/jpeg' }));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction((id) => self.playground.picture().name === 'photo.jpg' && self.playground.lastFrame().id > id,
      { timeout: 10000 }, beforeJpeg);
    const jpeg = await page.evaluate(() => ({
      label: document.getElementById('picture-name').textContent,
      note: document.getElementById('command-note').hidden ? '' : document.getElementById('command-note').textContent,
      command: document.getElementById('command').value,
      size: self.playground.lastFrame().width + 'x' + self.playground.lastFrame().height,
    }));
    // The command line reads the JPEG itself: its command names the file dropped.
    check(/approximate/.test(jpeg.label) && /photo\.jpg/.test(jpeg.note) && / photo\.jpg /.test(jpeg.command) &&
      !/\.png/.test(jpeg.command.split(' -o ')[0]) && jpeg.size === '64x48',
      'a JPEG renders, is labelled approximate and its own file is in the command: ' + jpeg.label + ' | ' + jpeg.command);
    await dropFile('dropped sample.png', sample);
    await page.waitForFunction(() => self.playground.picture().name === 'dropped sample.png', { timeout: 10000 });

    // The time from a slider change to the new frame on the canvas.
    async function latency(label) {
      const times = [], renders = [], workers = [];
      for (let i = 0; i < 7; i++) {
        await settle();
        await page.focus('#control-scatter');
        await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
        await settle();
        const shown = await page.evaluate(() => self.playground.lastFrame());
        times.push(shown.latencyMs);
        renders.push(shown.renderMs);
        workers.push(shown.workerMs);
      }
      times.sort((a, b) => a - b);
      renders.sort((a, b) => a - b);
      workers.sort((a, b) => a - b);
      const size = await page.evaluate(() => { const f = self.playground.lastFrame(); return f.width + 'x' + f.height; });
      console.log('measured: ' + label + ' ' + size + ' slider change to new frame: median ' + times[3].toFixed(1) +
        ' ms (min ' + times[0].toFixed(1) + ', max ' + times[6].toFixed(1) + '); the effect\'s render alone: median ' +
        renders[3].toFixed(1) + ' ms, with the worker\'s display copy: ' + workers[3].toFixed(1) + ' ms');
    }
    await latency('sample 8-bit');
    const big = new Uint16Array(1920 * 1080 * 4);
    for (let y = 0; y < 1080; y++) for (let x = 0; x < 1920; x++) {
      const o = (y * 1920 + x) * 4;
      big[o] = (x * 255) / 1919; big[o + 1] = (y * 255) / 1079; big[o + 2] = (x ^ y) & 255; big[o + 3] = 255;
    }
    await dropFile('big.png', await png.encodePng(1920, 1080, 8, big));
    await page.waitForFunction(() => self.playground.picture().name === 'big.png', { timeout: 20000 });
    await latency('1920x1080 8-bit');
    await page.select('#depth', '16');
    await latency('1920x1080 16-bit');
    await page.select('#depth', '8');
    if (screenshotPath) {
      await dropFile('sample.png', sample);
      await page.waitForFunction(() => self.playground.picture().name === 'sample.png', { timeout: 10000 });
      await page.click('#reset');
      await setNumber('frame-number', '6');
      await settle();
      await page.screenshot({ path: screenshotPath });
    }
    check(pageErrors.length === 0, 'no errors in the page: ' + pageErrors.join('; '));

    // At a phone's width nothing sticks out past the right edge.
    for (const width of [360, 390]) {
      await page.setViewport({ width, height: 844 });
      await settle();
      const over = await page.evaluate(() => {
        const edge = document.documentElement.clientWidth;
        return [...document.querySelectorAll('body *')]
          .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > edge + 0.5)
          .map((e) => (e.id || e.tagName.toLowerCase()) + '@' + Math.round(e.getBoundingClientRect().right));
      });
      check(over.length === 0, 'at ' + width + ' px everything fits the width: ' + (over.join(', ') || 'yes'));
    }

    // Opened as a file the page cannot start its worker, and says how to serve it.
    const filePage = await browser.newPage();
    await filePage.goto('file://' + path.join(path.resolve(siteDir), 'index.html'));
    await filePage.waitForFunction(() => !document.getElementById('message').hidden, { timeout: 10000 })
      .catch(() => {});
    const fileMessage = await filePage.evaluate(() => ({
      message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
      busy: document.getElementById('busy').textContent,
    }));
    check(/served over HTTP/.test(fileMessage.message) && /http\.server/.test(fileMessage.message) &&
      !/Starting/.test(fileMessage.busy), 'from file:// the page says how to serve it: ' + JSON.stringify(fileMessage));
    await filePage.close();
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(failures ? failures + ' checks failed' : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.log('FAILED: ' + (e && e.stack || e));
  process.exit(1);
});
