/*
 * Appends strings and doubles as JSON text to a caller's string. The string writer scans byte by
 * byte but copies in runs: `start` marks the first pending byte, and each escape first flushes the
 * run before it, then moves `start` past the bytes it replaced. Bytes outside ASCII are checked as
 * whole UTF-8 sequences.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte value: true for the ASCII bytes that are copied as they are.
struct PlainBytes {
  // Control characters and bytes from 0x80 up stay false and take the slow path; 0x7F is plain.
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int b = 0x20; b < 0x80; ++b) {
      plain[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
    }
  }
};
constexpr PlainBytes kPlain;

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, JsonControlEscapes controls) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const auto flush = [&](size_t upto) { out.append(s.data() + start, upto - start); };
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (kPlain.plain[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      flush(i);
      out.push_back('\\');
      switch (b) {
        case '"':
        case '\\':
          out.push_back(static_cast<char>(b));
          break;
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        case '\b':
        case '\f':
          if (controls == JsonControlEscapes::kShort) {
            out.push_back(b == '\b' ? 'b' : 'f');
            break;
          }
          [[fallthrough]];
        default:  // other control characters, '<', '>' and '&'
          out.append("u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(std::string_view(s.data() + i, s.size() - i));
    if (n == 0) {
      flush(i);
      out.append("\\ufffd");
      // Only one byte is skipped, so the next is judged afresh and each bad byte gets its own
      // replacement.
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line in JavaScript source.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The mask 0xFE drops the lowest bit, so A8 and A9 both match above.
      flush(i);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      start = i + 3;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

void AppendJsonFloat(std::string& out, double v) {
  // Ample room: the longest plain text is "-0.00000" plus 17 digits, 25 characters, so the
  // conversion cannot run out of space.
  char buf[64];
  const double a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 yet must be written as "0".
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(res.ptr - buf);
  // Go writes a two-digit negative exponent without its leading zero: 1e-07 becomes 1e-7.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // Moves the last digit over the zero. Exponents such as e-10 or e-100 do not match, and
    // positive ones start at 21.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

}  // namespace base
