'use strict';
// Loads into CommonJS the ES modules of lib/ that browsers load as they are
// (errors.mjs, wasm-codec.mjs, web-stream.mjs), for the Node.js versions whose require()
// cannot load an ES module (before 20.19 and 22.12). Such a module uses no
// Node.js API, imports only others of its kind, by relative name, as
// `import { a, b } from './x.mjs';`, and exports with `export function`,
// `export class` or `export const`. Any other import or export is refused
// rather than guessed at. Each file is run once; later loads share it.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const IMPORT = /^import \{([^}]*)\} from '(\.\/[^']+\.mjs)';$/gm;
const EXPORT = /^export (function|class|const) ([A-Za-z_$][\w$]*)/gm;
const OTHER = /^\s*(import|export)\b/m;

const loaded = new Map();

function loadBrowserModule(file) {
  file = path.resolve(file);
  if (loaded.has(file)) return loaded.get(file);
  const source = fs.readFileSync(file, 'utf8');
  const names = [];
  const body = source
    .replace(IMPORT, (_, bindings, from) =>
      `const {${bindings.replace(/\s+as\s+/g, ': ')}} = importModule(${JSON.stringify(from)});`)
    .replace(EXPORT, (_, kind, name) => {
      names.push(name);
      return `${kind} ${name}`;
    });
  const other = OTHER.exec(body);
  if (other) throw new Error(`${file}: this form of ${other[1]} cannot be loaded into CommonJS`);
  const factory = vm.compileFunction(`'use strict'; ${body}\nreturn { ${names.join(', ')} };`,
    ['importModule'], { filename: file });
  const exports = Object.freeze(factory((from) => loadBrowserModule(path.join(path.dirname(file), from))));
  loaded.set(file, exports);
  return exports;
}

module.exports = { loadBrowserModule };
