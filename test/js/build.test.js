'use strict';
// Properties of the built add-on that callers depend on without seeing them:
// one exported symbol, every symbol bound at load and the library never
// unloaded, no fault injector in the shipped binary. (The type declarations:
// types.test.js.)

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const ROOT = path.join(__dirname, '..', '..');
const SHIPPED = path.join(ROOT, 'build', 'Release', 'glyph_codec.node');
const FAULTS = path.join(ROOT, 'build-faults', 'Release', 'glyph_codec_faults.node');

function tool(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return result.error || result.status !== 0 ? null : result.stdout;
}

test('the add-on exports napi_register_module_v1 and nothing else', (t) => {
  const shipped = tool('nm', ['-D', '--defined-only', SHIPPED]);
  if (shipped === null) return t.skip('nm is not available');
  for (const output of [shipped, tool('nm', ['-D', '--defined-only', FAULTS])]) {
    const symbols = output.trim().split('\n').map((line) => line.trim().split(/\s+/).pop());
    assert.deepEqual(symbols, ['napi_register_module_v1']);
  }
  // Its own operator new and delete are used, not the process's.
  const undefinedSymbols = tool('nm', ['-D', '--undefined-only', SHIPPED]);
  assert.doesNotMatch(undefinedSymbols, /\b_Zn[wa]m|_ZdlPv|_ZdaPv/);
});

test('the add-on binds every symbol at load and is never unloaded', (t) => {
  const dynamic = tool('readelf', ['-d', SHIPPED]);
  if (dynamic === null) return t.skip('readelf is not available');
  assert.match(dynamic, /\(FLAGS\)\s+BIND_NOW/);
  assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bNOW\b/);
  assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bNODELETE\b/);
});

test('the shipped add-on has no fault injector', () => {
  const shipped = fs.readFileSync(SHIPPED);
  const faults = fs.readFileSync(FAULTS);
  for (const marker of ['GLYPH_CODEC_FAULT', 'fault injector', '(injected)']) {
    assert.equal(shipped.includes(marker), false, marker);
  }
  assert.ok(faults.includes('GLYPH_CODEC_FAULT'));
});
