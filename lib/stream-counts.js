'use strict';
// What the command reads of a codec stream beyond its public counters: the
// input bytes whose output has been pushed (bytesIn also counts blocks still
// on the pool), for a progress ratio of finished blocks only.
const kBytesCoded = Symbol('kBytesCoded');

// An option of the bench's alone (test/bench/load.js): the block size from
// which a codec stream sends blocks to the pool, 64 KiB unless given.
const kPoolFrom = Symbol('kPoolFrom');

function bytesCoded(stream) {
  return stream[kBytesCoded];
}

module.exports = { kBytesCoded, kPoolFrom, bytesCoded };
