// How the native add-on refuses arguments, for the WebAssembly backend
// (lib/wasm-codec.mjs): the rendering of a value that is not a string, the
// capture of what the caller's code threw while it was rendered, and the
// naming of a refused byte argument, all from the table both backends are
// built from (lib/backend-facts.json). No Node.js API is used: browsers load
// this file as it is.

import { callError } from './errors.mjs';

// What the native add-on makes of a JavaScript string that holds a lone
// surrogate: U+FFFD in its place. The fallback for engines without
// toWellFormed uses no regular expression, which would leave the caller's
// text in the legacy RegExp.input.
export function wellFormed(text) {
  if (typeof text.toWellFormed === 'function') return text.toWellFormed();
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit < 0xDC00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
      i++;
      continue;
    }
    out += `${text.slice(from, i)}\uFFFD`;
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

// A typed array's kind and length from its internal slots, as the engine
// reports them to an add-on: never through properties that the caller can
// redefine, and a Proxy is no typed array. null for anything else.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const slot = (name) => Object.getOwnPropertyDescriptor(TypedArrayPrototype, name).get;
const typedArrayTag = slot(Symbol.toStringTag);
export const typedArrayLength = slot('length');
export const typedArrayBuffer = slot('buffer');
export const typedArrayOffset = slot('byteOffset');
const arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;

export function typedArrayOf(value) {
  const kind = Reflect.apply(typedArrayTag, value, []);
  if (kind === undefined) return null;
  return { kind, length: Reflect.apply(typedArrayLength, value, []) };
}

function isArrayBuffer(value) {
  try {
    Reflect.apply(arrayBufferLength, value, []);
    return true;
  } catch {
    return false;  // a SharedArrayBuffer too, as the engine's IsArrayBuffer
  }
}

// Whether a thrown value is an Error object in the engine's sense (what an
// add-on rethrows as it is): Node.js passes util.types.isNativeError;
// elsewhere Error.isError where the engine has it, else the built-in tag,
// which only objects made by an Error constructor carry (a Proxy of one and
// an object made from Error.prototype do not).
export function defaultIsError(value) {
  if (typeof Error.isError === 'function') return Error.isError(value);
  return Object.prototype.toString.call(value) === '[object Error]';
}

// The refusals of the native add-on, from the table it is built from
// (lib/backend-facts.json, carried by the module). Rendering a value may run
// the caller's code (toJSON, getters); what that code throws is captured as
// the add-on captures it.
export function refusals(facts, isError) {
  const { codes, textRefusal, typeNames, unknownTypeName, typedArrayNames, bytesRefusal } = facts;
  const typedArrayName = (kind) => (typedArrayNames.includes(kind) ? kind : 'TypedArray');

  // The string form of a thrown value, as the add-on makes its message: the
  // value coerced to a string, empty when that throws.
  function captured(thrown) {
    let message = '';
    try {
      message = wellFormed(`${thrown}`);
    } catch {
      // A Symbol, or a toString that throws: no message.
    }
    const object = (typeof thrown === 'object' && thrown !== null) || typeof thrown === 'function';
    return object && isError(thrown) ? thrown : callError(codes.genericFailure, message);
  }

  function callerCode(run) {
    try {
      return run();
    } catch (thrown) {
      throw captured(thrown);
    }
  }

  // A value produced while rendering, read as the add-on reads strings: one
  // that is not a string is refused with an empty message.
  function renderedText(value) {
    if (typeof value !== 'string') throw callError(codes.stringExpected, '');
    return wellFormed(value);
  }

  // The type names of the add-on's host, by typeof.
  const typeName = {
    undefined: typeNames[0], boolean: typeNames[2], number: typeNames[3], string: typeNames[4],
    symbol: typeNames[5], object: typeNames[6], function: typeNames[7],
  };
  const nameOf = (value) => (value === null ? typeNames[1] : typeName[typeof value] ?? unknownTypeName);

  function describe(value) {
    switch (typeof value) {
      case 'boolean':
      case 'number':
        return `${nameOf(value)} ${String(value)} `;
      case 'function': {
        const name = renderedText(callerCode(() => value.name));
        return `function ${name === '' ? 'anonymous' : name}(..) `;
      }
      case 'object': {
        if (value === null) return nameOf(value);
        const typed = typedArrayOf(value);
        if (typed && typed.length > facts.renderedElementsMax) {
          return `Object ${typedArrayName(typed.kind)} of length ${typed.length}`;
        }
        // The global JSON.stringify as it is at the time of the call, with
        // `undefined` as receiver.
        const json = callerCode(() => Reflect.apply(globalThis.JSON.stringify, undefined, [value]));
        return `Object ${renderedText(json)}`;
      }
      default:
        return nameOf(value);
    }
  }

  function expectString(value) {
    if (typeof value === 'string') return value;
    const shown = describe(value);
    throw callError(codes.stringExpected, `${textRefusal.valuePrefix}${shown}${textRefusal.suffix}`);
  }

  // What a refused byte argument is, named from its kind alone, so that
  // refusing costs the same for any size and runs none of the caller's code.
  function kindOf(value) {
    const typed = typedArrayOf(value);
    if (typed) return typedArrayName(typed.kind);
    if (ArrayBuffer.isView(value)) return 'DataView';
    if (isArrayBuffer(value)) return 'ArrayBuffer';
    return nameOf(value);
  }

  function notBytes(value, expected) {
    const { prefix, received } = bytesRefusal;
    return callError(codes.invalidArg, `${prefix}${expected}${received}${kindOf(value)}`);
  }

  return { expectString, notBytes };
}
