'use strict';
// The string limit as the add-ons apply it on this host (V8's: 2 ** 29 - 24
// units where pointers are 64-bit, 2 ** 28 - 16 where they are 32-bit), and
// the huge inputs sized from it.

const MAX_STRING = require('../../../lib/binaries').maxStringUnits();
// The huge inputs were sized for the 64-bit limit; elsewhere they shrink with it.
const SCALE = MAX_STRING / (2 ** 29 - 24);

module.exports = {
  MAX_STRING,
  // 'é' units: a string inside the limit whose UTF-8 form (2 bytes a unit) is not.
  ONE_BYTE_UNITS: Math.round(2.7e8 * SCALE),
  // Repeats of a 7-unit, 9-byte piece with a surrogate pair.
  TWO_BYTE_REPEATS: Math.round(3e7 * SCALE),
};
