// What every browser page of test:browser runs, on glyph-codec/wasm as the
// page gets it (through an import map, bundled, or from Vite's dev server):
// the cases the test's server hands over at /cases, through the text
// functions, the byte functions and the WHATWG streams, and the results
// posted back to its /report. That server is the page's own, or the one
// that the page's `server` parameter names. Bytes travel as hex.
import init, * as codec from 'glyph-codec/wasm';

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const unhex = (text) => Uint8Array.from(text.match(/../g) ?? [], (h) => parseInt(h, 16));
const encoder = new TextEncoder();
const server = new URL(new URLSearchParams(location.search).get('server') ?? '/', location.href);

function caught(error) {
  return { name: error.name, code: error.code, message: error.message, offset: error.offset };
}

// A piece as the kind of BufferSource the case names.
function source(bytes, kind) {
  if (kind === 'ArrayBuffer') return bytes.slice().buffer;
  if (kind === 'DataView') {
    const padded = new Uint8Array(bytes.length + 2);
    padded.set(bytes, 1);
    return new DataView(padded.buffer, 1, bytes.length);
  }
  return bytes;
}

async function streamed({ kind, options, pieces, as }) {
  const stream = kind === 'compress'
    ? new codec.GlyphCompressionStream(options) : new codec.GlyphDecompressionStream(options);
  const chunks = [];
  const reading = (async () => {
    const reader = stream.readable.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      chunks.push(value);
    }
  })();
  const writer = stream.writable.getWriter();
  let error = null;
  try {
    for (const [i, piece] of pieces.entries()) await writer.write(source(unhex(piece), as[i % as.length]));
    await writer.close();
  } catch (err) {
    error = err;
  }
  try {
    await reading;
  } catch (err) {
    error = err;
  }
  const out = chunks.map(hex).join('');
  return { out, plain: chunks.every((c) => Object.getPrototypeOf(c) === Uint8Array.prototype),
    error: error && caught(error) };
}

async function run(wasm) {
  // Where the page passes a URL, what the default load says first.
  let defaultLoad = null;
  if (wasm !== undefined) defaultLoad = await init().then(() => 'loaded', caught);
  await init(wasm);
  const cases = await (await fetch(new URL('cases', server))).json();
  const results = cases.texts.map((text) => {
    const compressed = codec.compressText(text);
    return [compressed, codec.decompressText(text), codec.decompressText(compressed),
      codec.estimateTokens(text), codec.calculateCompressionRatio(text, compressed)];
  });
  const bytes = [...cases.texts.map((text) => hex(encoder.encode(text))), ...cases.bytes].map((input) => {
    const view = unhex(input);
    const packed = codec.compressBytes(view);
    return [hex(packed), hex(codec.decompressBytes(view)), Object.getPrototypeOf(packed) === Uint8Array.prototype];
  });
  const streams = [];
  for (const one of cases.streams) streams.push(await streamed(one));
  let refusal;
  try {
    codec.compressText({ a: [1] });
  } catch (error) {
    refusal = { code: error.code, message: error.message };
  }
  let bytesRefusal;
  try {
    codec.compressBytes('x');
  } catch (error) {
    bytesRefusal = { code: error.code, message: error.message };
  }
  return { results, bytes, streams, refusal, bytesRefusal, defaultLoad, info: codec.getCompressionInfo() };
}

// Runs the checks and posts the report: `wasm` is what init() gets, or
// undefined for the module's own default.
export function report(wasm) {
  const post = (body) => fetch(new URL('report', server), { method: 'POST', body: JSON.stringify(body) });
  return run(wasm).then(post, (error) => post({ failed: String(error && error.stack || error) }));
}
