// PNG files to RGBA samples and back, exactly as the command line reads and
// writes them: straight alpha, 16-bit samples kept, no colour management.
// Used by the worker (importScripts) and by node (require).
'use strict';

(function (exports) {
  const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

  const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes, start, end) {
    let c = 0xffffffff;
    for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function u32(b, i) {
    return ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  }

  class PngError extends Error {}

  // Width, height, bit depth and colour type from the header alone, so a
  // picture can be refused for its size before anything is decoded.
  function pngHeader(bytes) {
    if (bytes.length < 33) throw new PngError('not a PNG file (too short)');
    for (let i = 0; i < 8; i++) if (bytes[i] !== SIGNATURE[i]) throw new PngError('not a PNG file');
    if (u32(bytes, 8) !== 13 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR')
      throw new PngError('the PNG file does not start with its header');
    return {
      width: u32(bytes, 16),
      height: u32(bytes, 20),
      bitDepth: bytes[24],
      colourType: bytes[25],
      interlace: bytes[28],
    };
  }

  function isPng(bytes) {
    return bytes.length >= 8 && SIGNATURE.every((v, i) => bytes[i] === v);
  }

  async function streamThrough(bytes, stream) {
    const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
    return new Uint8Array(await out.arrayBuffer());
  }

  // Inflates the image data, but never past limit bytes: a file whose data
  // inflates beyond what its header declares is refused as soon as it does,
  // before it can take the memory a small file can claim (deflate packs
  // a thousand to one).
  async function inflateBounded(parts, limit) {
    const reader = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
    const pieces = [];
    let total = 0;
    for (;;) {
      let step;
      try {
        step = await reader.read();
      } catch (e) {
        throw new PngError('the PNG file\'s image data is damaged');
      }
      if (step.done) break;
      total += step.value.length;
      if (total > limit) {
        reader.cancel().catch(() => {});
        throw new PngError('the PNG file\'s image data is larger than its declared size');
      }
      pieces.push(step.value);
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }

  const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
  const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

  // Reverses the per-row filters of one (sub)image in place; returns the rows
  // without their filter bytes.
  function unfilter(data, offset, width, height, bitsPerPixel) {
    const stride = Math.ceil((width * bitsPerPixel) / 8);
    const bpp = Math.max(1, bitsPerPixel >> 3);
    const out = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++) {
      const type = data[offset + y * (stride + 1)];
      const src = offset + y * (stride + 1) + 1;
      const row = y * stride, prev = row - stride;
      for (let x = 0; x < stride; x++) {
        const raw = data[src + x];
        const a = x >= bpp ? out[row + x - bpp] : 0;
        const b = y > 0 ? out[prev + x] : 0;
        const c = x >= bpp && y > 0 ? out[prev + x - bpp] : 0;
        let v;
        switch (type) {
          case 0: v = raw; break;
          case 1: v = raw + a; break;
          case 2: v = raw + b; break;
          case 3: v = raw + ((a + b) >> 1); break;
          case 4: {
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            v = raw + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
            break;
          }
          default: throw new PngError('the PNG file has a row with an unknown filter ' + type);
        }
        out[row + x] = v & 255;
      }
    }
    return out;
  }

  // Decodes a PNG file to { width, height, bitDepth (8 or 16), samples:
  // Uint16Array of RGBA }: gray to equal red, green and blue; palette and
  // transparency chunks expanded; no alpha becomes opaque; gray below 8 bits
  // scaled to 8; 16-bit files keep 16-bit samples.
  async function decodePng(bytes, maxSide) {
    const h = pngHeader(bytes);
    const { width, height, bitDepth, colourType, interlace } = h;
    if (!(colourType in CHANNELS) || !DEPTHS[colourType].includes(bitDepth))
      throw new PngError('the PNG file has an invalid colour type or bit depth');
    if (width === 0 || height === 0) throw new PngError('the PNG file has no pixels');
    if (maxSide && (width > maxSide || height > maxSide))
      throw new PngError('too large: ' + width + ' × ' + height);
    if (bytes[26] !== 0 || bytes[27] !== 0 || interlace > 1)
      throw new PngError('the PNG file uses an unknown compression, filter or interlace method');

    let palette = null, trns = null;
    const idat = [];
    let pos = 8;
    while (pos + 12 <= bytes.length) {
      const length = u32(bytes, pos);
      const type = String.fromCharCode(...bytes.subarray(pos + 4, pos + 8));
      const end = pos + 8 + length;
      if (end + 4 > bytes.length) throw new PngError('the PNG file is cut short');
      if (crc32(bytes, pos + 4, end) !== u32(bytes, end)) throw new PngError('the PNG file is damaged (' + type + ' checksum)');
      const body = bytes.subarray(pos + 8, end);
      if (type === 'PLTE') palette = body;
      else if (type === 'tRNS') trns = body;
      else if (type === 'IDAT') idat.push(body);
      else if (type === 'IEND') break;
      else if (!(type.charCodeAt(0) & 32) && type !== 'IHDR')
        throw new PngError('the PNG file needs an unknown chunk ' + type);
      pos = end + 4;
    }
    if (!idat.length) throw new PngError('the PNG file has no image data');
    if (colourType === 3 && !palette) throw new PngError('the PNG file has no palette');

    const channels = CHANNELS[colourType];
    const bitsPerPixel = channels * bitDepth;
    // One pass over the whole image or seven interlaced passes.
    const passes = interlace
      ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
      : [[0, 0, 1, 1]];
    // The declared size: each pass's rows of pixels, each with its filter byte.
    let declared = 0;
    for (const [x0, y0, dx, dy] of passes) {
      const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
      if (pw > 0 && ph > 0) declared += (Math.ceil((pw * bitsPerPixel) / 8) + 1) * ph;
    }
    const inflated = await inflateBounded(idat, declared);
    const outDepth = bitDepth === 16 ? 16 : 8;
    const samples = new Uint16Array(width * height * 4);
    const lowScale = bitDepth < 8 ? 255 / ((1 << bitDepth) - 1) : 1;
    const full = outDepth === 16 ? 65535 : 255;
    let trnsKey = null;
    if (trns && (colourType === 0 || colourType === 2)) {
      if (trns.length < (colourType === 0 ? 2 : 6)) trns = null;
      else trnsKey = colourType === 0 ? [(trns[0] << 8) | trns[1]]
        : [(trns[0] << 8) | trns[1], (trns[2] << 8) | trns[3], (trns[4] << 8) | trns[5]];
    }
    let offset = 0;
    for (const [x0, y0, dx, dy] of passes) {
      const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
      if (pw <= 0 || ph <= 0) continue;
      const stride = Math.ceil((pw * bitsPerPixel) / 8);
      if (offset + (stride + 1) * ph > inflated.length) throw new PngError('the PNG file\'s image data is cut short');
      const rows = unfilter(inflated, offset, pw, ph, bitsPerPixel);
      offset += (stride + 1) * ph;
      const v = new Array(4);
      for (let py = 0; py < ph; py++) {
        const row = py * stride;
        for (let px = 0; px < pw; px++) {
          for (let c = 0; c < channels; c++) {
            if (bitDepth === 16) {
              const i = row + (px * channels + c) * 2;
              v[c] = (rows[i] << 8) | rows[i + 1];
            } else if (bitDepth === 8) {
              v[c] = rows[row + px * channels + c];
            } else {
              const bit = px * bitDepth;
              v[c] = (rows[row + (bit >> 3)] >> (8 - bitDepth - (bit & 7))) & ((1 << bitDepth) - 1);
            }
          }
          const o = (((y0 + py * dy) * width) + x0 + px * dx) * 4;
          let r, g, b, a;
          switch (colourType) {
            case 0:
              r = g = b = v[0] * lowScale;
              a = trnsKey && v[0] === trnsKey[0] ? 0 : full;
              break;
            case 2:
              r = v[0]; g = v[1]; b = v[2];
              a = trnsKey && r === trnsKey[0] && g === trnsKey[1] && b === trnsKey[2] ? 0 : full;
              break;
            case 3: {
              const k = v[0];
              if (k * 3 + 2 < palette.length) { r = palette[k * 3]; g = palette[k * 3 + 1]; b = palette[k * 3 + 2]; }
              else { r = g = b = 0; }
              a = trns && k < trns.length ? trns[k] : 255;
              break;
            }
            case 4: r = g = b = v[0]; a = v[1]; break;
            default: r = v[0]; g = v[1]; b = v[2]; a = v[3]; break;
          }
          samples[o] = r; samples[o + 1] = g; samples[o + 2] = b; samples[o + 3] = a;
        }
      }
    }
    return { width, height, bitDepth: outDepth, samples };
  }

  function chunk(type, body) {
    const out = new Uint8Array(12 + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out, 4, 8 + body.length));
    return out;
  }

  // An RGBA PNG file of the samples at their bit depth (8 or 16).
  async function encodePng(width, height, bitDepth, samples) {
    const bytesPerSample = bitDepth === 16 ? 2 : 1;
    const stride = width * 4 * bytesPerSample;
    const raw = new Uint8Array((stride + 1) * height);
    for (let y = 0; y < height; y++) {
      const row = y * (stride + 1) + 1;
      const from = y * width * 4;
      if (bytesPerSample === 1) {
        for (let i = 0; i < width * 4; i++) raw[row + i] = samples[from + i];
      } else {
        for (let i = 0; i < width * 4; i++) {
          raw[row + 2 * i] = samples[from + i] >> 8;
          raw[row + 2 * i + 1] = samples[from + i] & 255;
        }
      }
    }
    const header = new Uint8Array(13);
    const hv = new DataView(header.buffer);
    hv.setUint32(0, width);
    hv.setUint32(4, height);
    header[8] = bitDepth;
    header[9] = 6;
    const compressed = await streamThrough(raw, new CompressionStream('deflate'));
    const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header), chunk('IDAT', compressed), chunk('IEND', new Uint8Array(0))];
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  exports.PngError = PngError;
  exports.pngHeader = pngHeader;
  exports.isPng = isPng;
  exports.decodePng = decodePng;
  exports.encodePng = encodePng;
})(typeof module !== 'undefined' && module.exports ? module.exports : (self.GlimmerPng = {}));
