// Where a text may be split so that compressing the parts one after the other
// gives the same bytes as compressing the whole text.
//
// Compression is a sequence of replace-all passes. A pass over left + right
// equals the pass over left followed by the pass over right exactly when no
// occurrence of its pattern covers the last byte x of left and the first byte
// y of right together, and such an occurrence would hold x and y as
// neighbours. So a cut is safe when (x, y) is no pair of neighbouring bytes of
// any pattern:
//   - inside a word:                 letter, letter
//   - " w ", "w.", "w,", "w)":       letter, one of  space . , )
//   - " w ", "(w":                   space or (, letter
//   - "  " -> " ":                   space, space
//   - "\n\n\n" -> "\n\n":            line feed, line feed
// ("letter" is any of a-z, a little wider than the letters the words use.)
// A pass only turns letters into glyph bytes, which are not ASCII and so in no
// such pair, and keeps every other byte; the pair at the cut therefore stays
// safe through all the passes. The cut must also fall between two characters,
// so y may not be a UTF-8 continuation byte.

// No Node.js API, so browsers load this file as it is (lib/web-blocks.mjs);
// lib/cuts.js loads it into CommonJS.

const SPACE = 0x20;
const LINE_FEED = 0x0a;

const isLower = (b) => b >= 0x61 && b <= 0x7a;
const isAfterWord = (b) => b === SPACE || b === 0x2e /* . */ || b === 0x2c /* , */ || b === 0x29 /* ) */;

export function isCompressCut(x, y) {
  if ((y & 0xc0) === 0x80) return false;
  if (isLower(x)) return !isLower(y) && !isAfterWord(y);
  if (x === SPACE) return y !== SPACE && !isLower(y);
  if (x === 0x28 /* ( */) return !isLower(y);
  if (x === LINE_FEED) return y !== LINE_FEED;
  return true;
}

// Decompression maps each glyph character on its own: any character boundary.
export function isDecompressCut(x, y) {
  return (y & 0xc0) !== 0x80;
}
