'use strict';
// What the command reads of a codec stream beyond its public counters: the
// input bytes whose output has been pushed (bytesIn also counts blocks still
// on the pool), for a progress ratio of finished blocks only.
const kBytesCoded = Symbol('kBytesCoded');

function bytesCoded(stream) {
  return stream[kBytesCoded];
}

module.exports = { kBytesCoded, bytesCoded };
