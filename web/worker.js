// The worker that owns the effect: one host and one effect instance in
// WebAssembly. It decodes pictures, renders frames and hands the page what
// it shows, one message at a time in the order they came.
'use strict';
importScripts('png.js', 'glimmer_web.js');

// The largest picture side the page takes.
const MAX_SIDE = 4096;

let wasm = null;
const ready = GlimmerWeb().then((m) => { wasm = m; });
let queue = Promise.resolve();
// The page's canvas, handed over to draw frames on.
let canvas = null;

self.onmessage = (event) => {
  queue = queue.then(() => ready).then(() => handle(event.data)).catch((e) => {
    self.postMessage({ type: 'error', id: event.data.id, request: event.data.type, message: String(e && e.message || e) });
  });
};

function lastError() {
  return wasm.UTF8ToString(wasm._gf_error());
}

function tooLarge(name, width, height) {
  return name + ' is ' + width + ' × ' + height + ' pixels; the playground takes pictures of at most ' +
    MAX_SIDE + ' × ' + MAX_SIDE + '. Scale it down, or render it with the command line.';
}

async function decode(name, bytes) {
  if (GlimmerPng.isPng(bytes)) {
    const h = GlimmerPng.pngHeader(bytes);
    if (h.width > MAX_SIDE || h.height > MAX_SIDE) return { refused: tooLarge(name, h.width, h.height) };
    const image = await GlimmerPng.decodePng(bytes, MAX_SIDE);
    return { image, approximate: false };
  }
  // Anything else through the browser's own decoder: colour-managed and
  // premultiplied on the way, so only close to what a PNG of it would give.
  const bitmap = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  if (bitmap.width > MAX_SIDE || bitmap.height > MAX_SIDE) {
    const refused = tooLarge(name, bitmap.width, bitmap.height);
    bitmap.close();
    return { refused };
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  bitmap.close();
  return { image: { width: canvas.width, height: canvas.height, bitDepth: 8, samples: Uint16Array.from(data) }, approximate: true };
}

async function handle(msg) {
  switch (msg.type) {
    case 'start': {
      canvas = msg.canvas;
      const json = wasm._gf_controls();
      if (!json) throw new Error('the effect did not start: ' + lastError());
      self.postMessage({ type: 'controls', controls: JSON.parse(wasm.UTF8ToString(json)) });
      break;
    }
    case 'picture': {
      let decoded;
      try {
        decoded = await decode(msg.name, new Uint8Array(msg.bytes));
      } catch (e) {
        self.postMessage({ type: 'picture', id: msg.id, name: msg.name, refused: msg.name + ' cannot be read: ' + (e.message || e) });
        break;
      }
      if (decoded.refused) {
        self.postMessage({ type: 'picture', id: msg.id, name: msg.name, refused: decoded.refused });
        break;
      }
      const { width, height, bitDepth, samples } = decoded.image;
      const at = wasm._gf_picture_buffer(width, height);
      if (!at) throw new Error('no room for a picture of ' + width + ' × ' + height);
      wasm.HEAPU16.set(samples, at >> 1);
      if (wasm._gf_set_picture(width, height, bitDepth)) throw new Error(lastError());
      self.postMessage({ type: 'picture', id: msg.id, name: msg.name, width, height, bitDepth, approximate: decoded.approximate });
      break;
    }
    case 'render': {
      wasm.HEAP32.set(Int32Array.from(msg.raws), wasm._gf_values() >> 2);
      const start = performance.now();
      if (wasm._gf_render(msg.frame, msg.fpsNum, msg.fpsDen, msg.deep ? 1 : 0)) {
        self.postMessage({ type: 'frame', id: msg.id, error: lastError() });
        break;
      }
      const renderMs = performance.now() - start;
      const width = wasm._gf_frame_width(), height = wasm._gf_frame_height();
      const [r, g, b] = msg.background;
      const at = wasm._gf_frame_over(r, g, b);
      // Straight from the module's memory onto the page's canvas. The frame
      // is already laid over the opaque viewing colour, so the canvas keeps
      // its pixels as they are.
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      const pixels = new Uint8ClampedArray(wasm.HEAPU8.buffer, at, width * height * 4);
      canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
      self.postMessage({ type: 'frame', id: msg.id, frame: msg.frame, width, height, bitDepth: wasm._gf_frame_bit_depth(),
        renderMs, workerMs: performance.now() - start });
      break;
    }
    case 'hash':
      self.postMessage({ type: 'hash', id: msg.id, hash: wasm.UTF8ToString(wasm._gf_frame_hash()) });
      break;
    case 'save': {
      const width = wasm._gf_frame_width(), height = wasm._gf_frame_height(), bitDepth = wasm._gf_frame_bit_depth();
      const at = wasm._gf_frame_samples() >> 1;
      const samples = wasm.HEAPU16.slice(at, at + width * height * 4);
      const png = await GlimmerPng.encodePng(width, height, bitDepth, samples);
      self.postMessage({ type: 'save', id: msg.id, png }, [png.buffer]);
      break;
    }
    default:
      throw new Error('unknown request ' + msg.type);
  }
}
