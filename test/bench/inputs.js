'use strict';
// Real text found on the machine, by the tests' own lookup: licence texts for
// prose, npm's own JavaScript for code, each cut to size as pure ASCII and
// with a few glyphs.
const { licenceProse, npmJavaScript } = require('../corpora');

const CORPUS_BYTES = 4 << 20;

function corpus(kind) {
  const bytes = kind === 'prose' ? licenceProse(CORPUS_BYTES) : npmJavaScript(CORPUS_BYTES);
  // eslint-disable-next-line no-control-regex
  const ascii = bytes.toString('latin1').replace(/[^\x00-\x7f]/g, '');
  if (ascii.length < 1024) throw new Error(`not enough ${kind} text found on this machine`);
  return ascii;
}

const GLYPHS = ['\u27F2', '\u0192', '\u2295'];

// A flat string of `size` characters cut from the corpus; with `glyphs`, three
// glyphs replace characters near the start, middle and end, which makes V8
// keep it as a two-byte string.
function sized(base, size, glyphs) {
  let s = base;
  while (s.length < size) s += '\n' + base;
  s = s.slice(0, size);
  if (glyphs) {
    const at = [Math.floor(size / 5), Math.floor(size / 2), size - 2];
    for (let k = 0; k < 3; ++k) s = s.slice(0, at[k]) + GLYPHS[k] + s.slice(at[k] + 1);
  }
  return Buffer.from(s, 'utf8').toString('utf8');
}

module.exports = { corpus, sized };
