'use strict';
// One measurement per process: peak RSS while one call runs on a large ASCII
// input (or on its compressed form, with `compressed`), for the floor,
// compressText or decompressText.
const { corpus } = require('./inputs');

const [which, mb, form] = process.argv.slice(2);
const size = Number(mb) << 20;
const base = Buffer.from(corpus('prose'), 'latin1');
let buf = Buffer.allocUnsafe(size);
for (let at = 0; at < size; at += base.length) base.copy(buf, at, 0, Math.min(base.length, size - at));
let text = buf.toString('latin1');
buf = null;
if (form === 'compressed') {
  // Compressed a piece at a time, so that making the input costs less memory
  // than the call measured: pieces end after a single line feed, where a cut
  // changes nothing.
  const { compressText } = require('../..');
  const pieces = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + (1 << 20));
    while (end < text.length && !(text[end - 1] === '\n' && text[end] !== '\n' && text[end - 2] !== '\n')) ++end;
    pieces.push(compressText(text.slice(at, end)));
    at = end;
  }
  text = null;
  text = pieces.join('');
  pieces.length = 0;
}
global.gc();
const fn = which === 'floor' ? require('./native-addon').floor : require('../..')[`${which}Text`];
let result = fn(text);
const peak = process.resourceUsage().maxRSS * 1024;
if (result.length === 0) throw new Error('empty result');
text = result = null;
process.stdout.write(JSON.stringify({ peak }));
