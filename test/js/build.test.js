'use strict';
// Properties of the built add-ons that callers depend on without seeing them:
// one exported symbol, every symbol bound at load and the library never
// unloaded, no fault injector in the shipped binary, one version everywhere.
// (The type declarations: types.test.js.)

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const binaries = require('../../lib/binaries');

const {
  ADDON: SHIPPED, BYTES_ADDON: SHIPPED_BYTES, FAULTS_ADDON: FAULTS,
} = require('./fixtures/addons');

const ROOT = path.join(__dirname, '..', '..');

function tool(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return result.error || result.status !== 0 ? null : result.stdout;
}

test('the add-on exports napi_register_module_v1 and nothing else', (t) => {
  const shipped = tool('nm', ['-D', '--defined-only', SHIPPED]);
  if (shipped === null) return t.skip('nm is not available');
  for (const output of [shipped, tool('nm', ['-D', '--defined-only', SHIPPED_BYTES]),
    tool('nm', ['-D', '--defined-only', FAULTS])]) {
    const symbols = output.trim().split('\n').map((line) => line.trim().split(/\s+/).pop());
    assert.deepEqual(symbols, ['napi_register_module_v1']);
  }
  // Its own operator new and delete are used, not the process's.
  for (const binary of [SHIPPED, SHIPPED_BYTES]) {
    const undefinedSymbols = tool('nm', ['-D', '--undefined-only', binary]);
    assert.doesNotMatch(undefinedSymbols, /\b_Zn[wa]m|_ZdlPv|_ZdaPv/);
  }
});

test('the add-on binds every symbol at load and is never unloaded', (t) => {
  for (const binary of [SHIPPED, SHIPPED_BYTES]) {
    const dynamic = tool('readelf', ['-d', binary]);
    if (dynamic === null) return t.skip('readelf is not available');
    assert.match(dynamic, /\(FLAGS\)\s+BIND_NOW/);
    assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bNOW\b/);
    assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bNODELETE\b/);
  }
});

test('the shipped add-on has no fault injector', () => {
  const faults = fs.readFileSync(FAULTS);
  for (const binary of [SHIPPED, SHIPPED_BYTES]) {
    const shipped = fs.readFileSync(binary);
    for (const marker of ['GLYPH_CODEC_FAULT', 'fault injector', '(injected)']) {
      assert.equal(shipped.includes(marker), false, marker);
    }
  }
  assert.ok(faults.includes('GLYPH_CODEC_FAULT'));
});

test('the version of package.json is the one CMake and the add-on give', () => {
  const { version } = require(path.join(ROOT, 'package.json'));
  assert.equal(require(SHIPPED).getCompressionInfo().version, version);
  const cache = path.join(ROOT, 'build', 'CMakeCache.txt');
  if (fs.existsSync(cache)) {
    assert.match(fs.readFileSync(cache, 'utf8'), new RegExp(`^CMAKE_PROJECT_VERSION:STATIC=${version.replace(/\./g, '\\.')}$`, 'm'));
  }
});

// The Node-API functions each binary imports, against the host calls its
// code makes: the module's own sources and the shared sources it is linked
// with (node/host.h lists which host function each wrapper calls). The
// linker drops wrappers that a module never calls, so an import outside that
// set, or a host call of the module's own sources missing from the imports,
// is a fault of the build.
const NODE = path.join(ROOT, 'node');
const SHARED_SOURCES = ['convert.cc', 'convert.h', 'errors.cc', 'errors.h', 'registry.cc', 'registry.h',
  'block.cc', 'block.h'];
const MODULES = [
  { name: 'glyph_codec', sources: ['module.cc', 'string_roads.h', 'string_roads.cc'] },
  { name: 'glyph_codec_bytes', sources: ['bytes_module.cc', 'byte_input.h', 'byte_input.cc', 'result_buffer.h',
    'result_buffer.cc', 'result_pool.h', 'result_pool.cc', 'async_work.h', 'async_work.cc'] },
];
// What the five-function module never needs: finalizers, cleanup hooks,
// instance data, thread-safe functions, work on the pool, Buffers, external
// values or memory, wrapped objects.
const NOT_FOR_TEXT = /finaliz|cleanup|instance_data|threadsafe|async_work|external|buffer|wrap/;

function hostFunctions() {
  const header = fs.readFileSync(path.join(NODE, 'host.h'), 'utf8');
  return new Map([...header.matchAll(/^\s+X\((\w+), (napi_\w+),/gm)].map(([, wrapper, napi]) => [wrapper, napi]));
}

function hostCallsOf(files, byWrapper) {
  const calls = new Set();
  for (const file of files) {
    const source = fs.readFileSync(path.join(NODE, file), 'utf8');
    for (const [, wrapper] of source.matchAll(/host::(\w+)\(/g)) calls.add(byWrapper.get(wrapper));
  }
  return calls;
}

// [label, binary, how to read its imports]
function shippedBinaries() {
  const list = [];
  for (const { name } of MODULES) {
    list.push([`build ${name}`, { [MODULES[0].name]: SHIPPED, [MODULES[1].name]: SHIPPED_BYTES }[name], 'elf', name]);
    for (const platform of binaries.PREBUILT_PLATFORMS) {
      list.push([`${platform} ${name}`, path.join(ROOT, 'prebuilds', platform, `${name}.node`),
        platform.startsWith('win32') ? 'pe' : 'elf', name]);
    }
  }
  return list;
}

function napiImports(binary, format) {
  if (format === 'elf') {
    const out = tool('readelf', ['--dyn-syms', '-W', binary]);
    if (out === null) return { skip: 'readelf is not available' };
    return { names: out.split('\n').filter((l) => / UND /.test(l)).map((l) => l.trim().split(/\s+/).pop())
      .map((n) => n.replace(/@.*/, '')).filter((n) => n.startsWith('napi_')) };
  }
  const out = tool('x86_64-w64-mingw32-objdump', ['-p', binary]) ?? tool('objdump', ['-p', binary]);
  if (out === null) return { skip: 'no objdump reads PE files (install mingw-w64 binutils)' };
  const table = out.split(/DLL Name: /).find((part) => /^node\.exe\b/i.test(part));
  if (!table) return { names: [] };
  return { names: [...table.matchAll(/^\s+\S+\s+\d+\s+(napi_\w+)/gm)].map((m) => m[1]) };
}

test('each binary imports exactly the Node-API functions its code calls', (t) => {
  const byWrapper = hostFunctions();
  const shared = hostCallsOf(SHARED_SOURCES, byWrapper);
  for (const [label, binary, format, name] of shippedBinaries()) {
    if (!fs.existsSync(binary)) {
      t.diagnostic(`${label}: skipped, ${path.relative(ROOT, binary)} is not built`);
      continue;
    }
    const read = napiImports(binary, format);
    if (read.skip) {
      t.diagnostic(`${label}: skipped, ${read.skip}`);
      continue;
    }
    const { sources } = MODULES.find((m) => m.name === name);
    const own = hostCallsOf(sources, byWrapper);
    const possible = new Set([...own, ...shared]);
    const imports = new Set(read.names);
    t.diagnostic(`${label}: ${imports.size} imports: ${[...imports].sort().join(' ')}`);
    for (const fn of imports) assert.ok(possible.has(fn), `${label} imports ${fn}, which its code never calls`);
    for (const fn of own) assert.ok(imports.has(fn), `${label}: ${fn} is called but not imported`);
    if (name === 'glyph_codec') {
      for (const fn of imports) assert.doesNotMatch(fn, NOT_FOR_TEXT, `${label} imports ${fn}`);
    }
  }
});

// Nor does it reach a host function past the imports: no name of one is
// written in the binary but those it imports (a name looked up at run time,
// with dlsym or GetProcAddress, would be), and an ELF build imports no
// dynamic lookup at all.
test('the five-function module looks up no host function by name', (t) => {
  for (const [label, binary, format, name] of shippedBinaries()) {
    if (name !== 'glyph_codec') continue;
    if (!fs.existsSync(binary)) {
      t.diagnostic(`${label}: skipped, ${path.relative(ROOT, binary)} is not built`);
      continue;
    }
    const read = napiImports(binary, format);
    if (read.skip) {
      t.diagnostic(`${label}: skipped, ${read.skip}`);
      continue;
    }
    const imports = new Set([...read.names, 'napi_register_module_v1']);
    const named = new Set(fs.readFileSync(binary).toString('latin1').match(/\b(?:napi|node_api)_[a-z0-9_]+/g));
    for (const fn of named) assert.ok(imports.has(fn), `${label} names ${fn}, which it does not import`);
    if (format === 'elf') {
      const undefinedSymbols = tool('readelf', ['--dyn-syms', '-W', binary]);
      assert.doesNotMatch(undefinedSymbols ?? '', / UND .*\b(?:dlsym|dlvsym|dlopen)\b/, label);
    }
  }
});

// A source the byte module is built from but the import check does not read
// would let that check pass on host calls it never saw.
test('the import check reads every source the byte module is built from', () => {
  const cmake = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  const [, list] = /set\(GLYPH_CODEC_BYTES_SOURCES([^)]*)\)/.exec(cmake);
  const built = list.trim().split(/\s+/).map((file) => file.replace(/^node\//, ''));
  const { sources } = MODULES.find((m) => m.name === 'glyph_codec_bytes');
  assert.deepEqual(built.filter((file) => !sources.includes(file)), []);
});
