// base/utf8.h
//
// Reading UTF-8 one character at a time. A sequence is valid when it is the shortest form of a
// code point up to U+10FFFF that is not a surrogate (U+D800..U+DFFF); anything else, a truncated
// sequence included, is invalid and counts as a single byte.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// DecodeRune()
//
// The code point that starts `s`, with `*width` set to the bytes it takes (1 to 4). Invalid
// UTF-8 gives -1 with `*width` 1.
// REQUIRES: !s.empty()
inline int32_t DecodeRune(std::string_view s, size_t* width) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  *width = 1;
  if (c < 0x80) return c;
  size_t n;
  int32_t r;
  int32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return -1;
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  *width = n;
  return r;
}

// Utf8SequenceLength()
//
// The length (1 to 4) of the valid UTF-8 sequence that starts `s`, or 0 when it starts none.
// REQUIRES: !s.empty()
inline size_t Utf8SequenceLength(std::string_view s) {
  size_t width;
  return DecodeRune(s, &width) < 0 ? 0 : width;
}

}  // namespace base
