// base/byte_scan.h
//
// Comparing and searching the short texts of a JSON answer (keys, most values) eight or sixteen
// bytes at a time. A call to memcmp or memchr costs more than such a text, and a loop over its
// bytes costs a branch per byte; these read words instead.
//
//   if (base::SameBytes(name.data(), key.data(), key.size())) ...
//   if (!base::HasByte(text.data(), text.size(), '\\')) ...   // no escape in it
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise search below reads bytes in little-endian order"
#endif

namespace base {
namespace byte_scan_internal {

inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when a byte of `v` is `c`.
inline uint64_t MatchMask(uint64_t v, char c) {
  const uint64_t x = v ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

}  // namespace byte_scan_internal

// True when the `n` bytes at `a` and at `b` are the same. Reads no byte outside them.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
  using byte_scan_internal::Load32;
  using byte_scan_internal::Load64;
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    // The first and the last eight bytes (overlapping when n < 16).
    return Load64(a) == Load64(b) && Load64(a + n - 8) == Load64(b + n - 8);
  }
  if (n >= 4) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// True when one of the `n` bytes at `p` is `c`. Reads no byte outside them.
[[gnu::always_inline]] inline bool HasByte(const char* p, size_t n, char c) {
  using byte_scan_internal::Load64;
  using byte_scan_internal::MatchMask;
  if (n >= 128) return std::memchr(p, c, n) != nullptr;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i want = _mm_set1_epi8(c);
    auto any = [&](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(v, want)) != 0;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (any(p + i)) return true;
    }
    return i < n && any(p + n - 16);  // the last bytes, read again
  }
#endif
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (MatchMask(Load64(p + i), c) != 0) return true;
    }
    return i < n && MatchMask(Load64(p + n - 8), c) != 0;  // the last bytes, read again
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == c) return true;
  }
  return false;
}

// The offset of the first byte at `p` that is `a` or `b`.
// REQUIRES: such a byte lies ahead, and the 15 bytes after it may be read (JSON text the parser
// was given is padded at its end).
[[gnu::always_inline]] inline size_t FindEitherByte(const char* p, char a, char b) {
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  for (size_t i = 0;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, want_a), _mm_cmpeq_epi8(v, want_b)));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#else
  using byte_scan_internal::Load64;
  using byte_scan_internal::MatchMask;
  for (size_t i = 0;; i += 8) {
    const uint64_t v = Load64(p + i);
    const uint64_t m = MatchMask(v, a) | MatchMask(v, b);
    // The lowest flagged byte is a true match (a false flag only follows a true one); byte
    // order is little-endian on the machines this is built for.
    if (m != 0) return i + static_cast<size_t>(__builtin_ctzll(m) >> 3);
  }
#endif
}

}  // namespace base
