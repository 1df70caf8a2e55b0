// The page's PNG decoder and encoder against the command line's libpng on
// files of every colour type and bit depth: the same samples both ways.
// Usage: node png_test.js FIXTURE_TOOL PNG_JS
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { execFileSync } = require('child_process');

const [tool, pngJs] = process.argv.slice(2).map((a) => path.resolve(a));
if (typeof DecompressionStream === 'undefined') {
  console.log('skipped: this node has no DecompressionStream');
  process.exit(77);
}
const png = require(pngJs);

function samplesHash(image) {
  const bytes = Buffer.alloc(image.samples.length * (image.bitDepth === 16 ? 2 : 1));
  image.samples.forEach((s, i) => {
    if (image.bitDepth === 16) bytes.writeUInt16BE(s, 2 * i);
    else bytes[i] = s;
  });
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function parse(lines) {
  return lines.trim().split('\n').map((line) => {
    const [file, bits, hash] = line.split(' ');
    return { file, bits: Number(bits), hash };
  });
}

// A PNG file of one IDAT chunk holding data as given.
function pngFile(width, height, bitDepth, colourType, data) {
  const table = [];
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table.push(c >>> 0);
  }
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = bitDepth;
  header[9] = colourType;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', data),
    chunk('IEND', Buffer.alloc(0))]);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmer-png-'));
  let failures = 0;
  try {
    const fixtures = parse(execFileSync(tool, ['write', dir], { encoding: 'utf8' }));
    if (fixtures.length < 10) throw new Error('only ' + fixtures.length + ' fixtures');
    const encoded = [];
    for (const f of fixtures) {
      const image = await png.decodePng(new Uint8Array(fs.readFileSync(f.file)));
      const ok = image.bitDepth === f.bits && samplesHash(image) === f.hash;
      console.log((ok ? 'ok: ' : 'FAILED: ') + 'decoded as libpng reads it: ' + path.basename(f.file));
      if (!ok) failures++;
      const out = path.join(dir, 'encoded_' + path.basename(f.file));
      fs.writeFileSync(out, await png.encodePng(image.width, image.height, image.bitDepth, image.samples));
      encoded.push({ out, f });
    }
    // What the page saves, read back by libpng.
    const back = parse(execFileSync(tool, ['hash', ...encoded.map((e) => e.out)], { encoding: 'utf8' }));
    back.forEach((b, i) => {
      const ok = b.bits === encoded[i].f.bits && b.hash === encoded[i].f.hash;
      console.log((ok ? 'ok: ' : 'FAILED: ') + 'encoded and read back by libpng: ' + path.basename(b.file));
      if (!ok) failures++;
    });
    // Damaged files are refused, not decoded into something.
    const good = fs.readFileSync(fixtures[7].file);
    const damaged = Buffer.from(good);
    damaged[damaged.length - 20] ^= 0x55;
    const cut = good.subarray(0, good.length - 30);
    for (const [what, bytes] of [['a flipped byte', damaged], ['a cut file', cut], ['not a PNG', Buffer.from('GIF89a not png at all, but long enough')]]) {
      let refused = false;
      try { await png.decodePng(new Uint8Array(bytes)); } catch (e) { refused = e instanceof png.PngError; }
      console.log((refused ? 'ok: ' : 'FAILED: ') + 'refused: ' + what);
      if (!refused) failures++;
    }
    // Image data that inflates past the declared width x height (+ a filter
    // byte a row) is refused as soon as it does: a 1 x 1 picture whose data
    // inflates to 256 MiB takes neither that memory nor the time.
    const zlib = require('zlib');
    const oneByOne = (inflated) => pngFile(1, 1, 8, 6, zlib.deflateSync(inflated));
    const exact = Buffer.from([0, 1, 2, 3, 4]);
    const bombs = [
      ['one byte more than declared', oneByOne(Buffer.concat([exact, Buffer.from([0])]))],
      ['a 256 MiB inflation of a 1 x 1 picture', oneByOne(Buffer.alloc(256 << 20))],
    ];
    const fits = await png.decodePng(new Uint8Array(oneByOne(exact)));
    const fitsOk = fits.width === 1 && fits.samples.join(',') === '1,2,3,4';
    console.log((fitsOk ? 'ok: ' : 'FAILED: ') + 'data of exactly the declared size decodes');
    if (!fitsOk) failures++;
    for (const [what, bytes] of bombs) {
      const before = process.memoryUsage().rss, started = Date.now();
      let message = '';
      try { await png.decodePng(new Uint8Array(bytes)); } catch (e) { message = e instanceof png.PngError ? e.message : String(e); }
      const grew = (process.memoryUsage().rss - before) / (1 << 20), took = Date.now() - started;
      const ok = /larger than its declared size/.test(message) && grew < 64 && took < 2000;
      console.log((ok ? 'ok: ' : 'FAILED: ') + 'refused: ' + what + ' (' + bytes.length + ' bytes, ' + message + ', ' +
        grew.toFixed(1) + ' MiB more, ' + took + ' ms)');
      if (!ok) failures++;
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(failures ? failures + ' checks failed' : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

main().catch((e) => { console.log('FAILED: ' + (e && e.stack || e)); process.exit(1); });
