#include "transcode.h"

namespace glyph_node {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return std::nullopt;
}

Utf16Measure measure_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Latin-1 holds every character below U+0100: lead bytes up to 0xC3.
  bool narrow = true;
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    narrow = narrow && p[i] < 0xC4;
    units += (p[i] & 0xC0) != 0x80;  // one unit per lead byte...
    units += p[i] >= 0xF0;           // ...two for four-byte sequences
  }
  return Utf16Measure{units, narrow};
}

void utf8_to_latin1(std::string_view text, unsigned char* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++o) {
    if (p[i] < 0x80) {
      out[o] = p[i++];
    } else {
      out[o] = static_cast<unsigned char>(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    }
  }
}

void utf8_to_utf16(std::string_view text, char16_t* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out[o++] = static_cast<char16_t>(c);
      i += 1;
    } else if (c < 0xE0) {
      out[o++] = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (c < 0xF0) {
      out[o++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
      i += 3;
    } else {
      const unsigned cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                          (p[i + 3] & 0x3Fu);
      out[o++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    }
  }
}

}  // namespace glyph_node
