'use strict';
// The type declarations, compiled with --strict against consumer files that
// use them as callers do (CommonJS and ES module side), including uses that
// must not compile (@ts-expect-error), under each module resolution a
// project may use. The main entry's consumers compile without Node's own
// types: its declarations must not need them; glyph-codec/wasm's compile
// both with the DOM library and with only es2022 and Node's types.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const TYPES = path.join(__dirname, '..', 'types');

const PROJECTS = [
  { entry: 'glyph-codec', config: 'tsconfig.json' },
  { entry: 'glyph-codec/stream', config: 'tsconfig.stream.json' },
  { entry: 'glyph-codec/wasm (DOM)', config: 'tsconfig.wasm.json' },
  { entry: 'glyph-codec/wasm (es2022 and Node.js)', config: 'tsconfig.wasm-node.json' },
  { entry: 'glyph-codec/bytes', config: 'tsconfig.bytes.json' },
  { entry: 'glyph-codec/stats', config: 'tsconfig.stats.json' },
];

// Bundlers keep `import x = require()` as it is only under module "preserve".
const RESOLUTIONS = [
  { moduleResolution: 'node16', module: 'node16' },
  { moduleResolution: 'nodenext', module: 'nodenext' },
  { moduleResolution: 'bundler', module: 'preserve' },
];

for (const options of RESOLUTIONS) {
  test(`the declarations compile against consumer files with --strict, moduleResolution ${options.moduleResolution}`,
    (t) => {
      const tsc = require.resolve('typescript/bin/tsc');
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-types-'));
      t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
      for (const { entry, config } of PROJECTS) {
        // A config that extends the project's with this resolution; the
        // consumer files stay where they are, inside the package.
        const file = path.join(dir, config);
        const base = JSON.parse(fs.readFileSync(path.join(TYPES, config), 'utf8'));
        fs.writeFileSync(file, JSON.stringify({ extends: path.join(TYPES, config), compilerOptions: { ...options, typeRoots: [path.join(__dirname, '..', '..', 'node_modules', '@types')] },
          files: base.files.map((name) => path.join(TYPES, name)) }));
        const result = spawnSync(process.execPath, [tsc, '-p', file, '--noEmit'], { encoding: 'utf8' });
        assert.equal(result.status, 0, `${entry}: ${result.stdout}${result.stderr}`);
      }
    });
}
