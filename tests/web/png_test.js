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
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(failures ? failures + ' checks failed' : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

main().catch((e) => { console.log('FAILED: ' + (e && e.stack || e)); process.exit(1); });
