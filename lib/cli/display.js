'use strict';
// How the command shows text it did not write itself (file names, arguments,
// the fields of a report, the reasons of errors) on a terminal: every control
// character escaped, so that a name cannot move the cursor, set the title or
// clear the screen, nor split a one-line message.

const { firstInvalid } = require('../utf8.js');

// C0, DEL and C1.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;
// eslint-disable-next-line no-control-regex
const HAS_CONTROL = /[\x00-\x1f\x7f-\x9f]/;
const SHORT = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };

// The one escape of the command's messages and reports: each control
// character as JSON writes it (`\n`, `\u001b`), DEL and C1 as `\u007f` to
// `\u009f`, which JSON reads back as the same characters.
function escapeControls(text) {
  return String(text).replace(CONTROLS, (c) => SHORT[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

// A file name as it goes into a message: as it is, unless it is empty or
// holds control characters, which it shows in double quotes as JSON writes
// it.
function displayName(name) {
  return name === '' || HAS_CONTROL.test(name) ? escapeControls(JSON.stringify(name)) : name;
}

// The raw bytes of a name that is not UTF-8, in double quotes: what is
// UTF-8 as text, each other byte as \xHH.
function displayBytes(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length;) {
    const bad = firstInvalid(bytes, i);
    const end = bad < 0 ? bytes.length : bad;
    text += JSON.stringify(bytes.toString('utf8', i, end)).slice(1, -1);
    if (bad < 0) break;
    text += `\\x${bytes[bad].toString(16).padStart(2, '0')}`;
    i = bad + 1;
  }
  return `"${escapeControls(text)}"`;
}

module.exports = { escapeControls, displayName, displayBytes };
