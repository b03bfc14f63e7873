'use strict';
// The value that `fn` throws; fails the test when it returns instead.

const assert = require('node:assert/strict');

function caught(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

module.exports = { caught };
