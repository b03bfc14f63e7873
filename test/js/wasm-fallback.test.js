'use strict';
// Where no native add-on loads, the command, glyph-codec/stream and
// glyph-codec/bytes run on the WebAssembly module and give the native
// add-ons' bytes. GLYPH_CODEC_NO_NATIVE (a test hook of lib/binaries.js)
// passes over the native binaries as a platform without them would.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const { cli } = require('./helpers/cli');
const { WASM } = require('./fixtures/addons');

const NO_NATIVE = { GLYPH_CODEC_NO_NATIVE: '1' };
const skip = !fs.existsSync(WASM) && `${WASM} is not built`;

// Texts that exercise the codec's paths: prose, code, glyphs already in the
// input, characters of every UTF-8 length, CRLF and runs of line feeds, and
// one large enough for the streams to cut it into blocks and send them to
// the pool. (Bytes that are not UTF-8, which the streams refuse, are in the
// table of hostile arguments.)
function texts(dir) {
  const fixtures = path.join(__dirname, 'fixtures');
  const prose = fs.readFileSync(path.join(fixtures, 'prose.txt'));
  const code = fs.readFileSync(path.join(fixtures, 'code.txt'));
  const made = {
    'prose.txt': prose,
    'code.txt': code,
    'odd.txt': Buffer.from('⟲ the ƒ and\r\n\n\n\nthe  end é the \u{1F642} function  \n\n\n'),
    'large.txt': Buffer.concat(Array.from({ length: 300 }, (_, i) => (i % 2 ? prose : code))),
  };
  return Object.entries(made).map(([name, data]) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, data);
    return file;
  });
}

function fixture(files, env) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, 'fixtures', 'fallback.js'), ...files],
      { env: { ...process.env, ...env }, maxBuffer: 256 << 20 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${error.message}\n${stderr}`));
        else resolve({ report: JSON.parse(stdout), stderr });
      });
  });
}

test.describe('on WebAssembly where no native add-on loads', { skip }, () => {
  let dir;
  let files;
  test.before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-fallback-'));
    files = texts(dir);
  });
  test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('the byte API and the streams give the native bytes', async () => {
    const [native, wasm] = await Promise.all([fixture(files, {}),
      fixture(files, { ...NO_NATIVE, NODE_DEBUG: 'glyph-codec' })]);
    assert.equal(native.report.backend, 'cpp-addon');
    assert.equal(wasm.report.backend, 'wasm-core');
    assert.deepEqual(wasm.report.results, native.report.results);
    // The fallback is noted in one line for each add-on, with why and how
    // to build a native one.
    for (const name of ['glyph_codec', 'glyph_codec_bytes']) {
      assert.match(wasm.stderr, new RegExp(`^GLYPH-CODEC \\d+: ${name}: using WebAssembly, no native add-on ` +
        'loads \\(native add-ons passed over: GLYPH_CODEC_NO_NATIVE is set\\); for native speed run ' +
        '`npx glyph-codec build`$', 'm'));
    }
  });

  test('the command compresses, decompresses and reports as it does natively', async () => {
    // prose.txt and code.txt are inside large.txt.
    for (const file of files.slice(2)) {
      for (const args of [['compress', file], ['decompress', file], ['stats', '--json', file],
        ['stats', '-q']]) {
        const input = args.includes('-q') ? fs.readFileSync(file) : undefined;
        const [native, wasm] = await Promise.all([cli(args, { input }), cli(args, { input, env: NO_NATIVE })]);
        const label = `${args.join(' ')} (${path.basename(file)})`;
        assert.equal(native.status, 0, `${label}: ${native.stderr}`);
        assert.equal(wasm.status, 0, `${label}: ${wasm.stderr}`);
        assert.deepEqual(wasm.stdout, native.stdout, label);
      }
    }
    // And to a file, round trip.
    const out = path.join(dir, 'out.gc');
    const back = path.join(dir, 'back.txt');
    assert.equal((await cli(['compress', files[3], '-o', out, '-q'], { env: NO_NATIVE })).status, 0);
    assert.equal((await cli(['decompress', out, '-o', back, '-q'], { env: NO_NATIVE })).status, 0);
    const native = await cli(['compress', files[3], '-q']);
    assert.deepEqual(fs.readFileSync(out), native.stdout);
    assert.deepEqual(fs.readFileSync(back), (await cli(['decompress', out, '-q'])).stdout);
  });

  test('a hook that names one binary leaves no fallback', async () => {
    const missing = path.join(dir, 'missing.node');
    const { status, stderr } = await cli(['compress'], { input: 'x', env: { GLYPH_CODEC_BYTES_ADDON: missing } });
    assert.equal(status, 1);
    assert.match(stderr, /no native add-on could be loaded/);
  });
});
