'use strict';
// The engine's limits, read from the engine: V8 allows longer strings on
// 64-bit platforms (2 ** 29 - 24 units) than on 32-bit ones (2 ** 28 - 16).

const { constants } = require('node:buffer');

const MAX_STRING = constants.MAX_STRING_LENGTH;
// The huge inputs were sized for the 64-bit limit; elsewhere they shrink with it.
const SCALE = MAX_STRING / (2 ** 29 - 24);

module.exports = {
  MAX_STRING,
  // 'é' units: a string inside the limit whose UTF-8 form (2 bytes a unit) is not.
  ONE_BYTE_UNITS: Math.round(2.7e8 * SCALE),
  // Repeats of a 7-unit, 9-byte piece with a surrogate pair.
  TWO_BYTE_REPEATS: Math.round(3e7 * SCALE),
};
