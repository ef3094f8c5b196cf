// pkg/timecell/cell_text.cc: trimming a cell and quoting it for an error text.
#include <cstdint>

#include "base/utf8.h"
#include "pkg/timecell/readers.h"

namespace plugin {
namespace readers {
namespace {

// The length of the Unicode white space character that starts s, or 0.
size_t SpaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, and a negative value would never equal 0xC2 or 0xE2, hence the cast.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    const unsigned char t = b(2);
    return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
  }
  return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
}

// The length of the Unicode white space character that ends s, or 0.
size_t SpaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The match must fill the whole suffix: in " x" the two-byte suffix starts with a space of
    // length 1, not 2, so nothing is taken.
    if (SpaceAtStart(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// Non-ASCII characters that are not printed as they are: spaces and separators other than the
// ASCII space, C1 controls, format characters, private use and non-characters.
bool Unprintable(int32_t r) {
  // Meant for r of 0x80 and above: ASCII would count as unprintable here, so appendQuoted deals
  // with it first.
  if (r <= 0xA0) return true;  // C1 controls and U+00A0
  if (r == 0xAD || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x08E2 || r == 0x1680 ||
      r == 0x180E || r == 0x202F || r == 0x205F || r == 0x3000 || r == 0xFEFF || r == 0x110BD ||
      r == 0x110CD || r == 0xE0001) {
    return true;
  }
  // 0xD800 to 0xF8FF spans the surrogates and the private use area behind them; from 0xF0000 on
  // there are only the private use planes.
  if ((r >= 0x0600 && r <= 0x0605) || (r >= 0x0890 && r <= 0x0891) ||
      (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || (r >= 0xD800 && r <= 0xF8FF) ||
      (r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
      (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0020 && r <= 0xE007F) || r >= 0xF0000) {
    return true;
  }
  return (r & 0xFFFE) == 0xFFFE;  // U+xxFFFE and U+xxFFFF
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string* out, uint32_t v, int digits) {
  // Writes exactly `digits` digits, highest first and padded with zeros: 0xA0 with 4 digits gives
  // "00a0".
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out->push_back(kHex[(v >> s) & 0xF]);
}

}  // namespace

// White space goes first and quotes second, so white space inside the quotes stays: `" a "`
// becomes ` a `. Quotes need not pair up, and several in a row are all removed. The result is a
// view into the cell's own bytes and lives no longer than they do.
std::string_view trimCell(std::string_view cell) {
  for (size_t n; (n = SpaceAtStart(cell)) > 0;) cell.remove_prefix(n);
  for (size_t n; (n = SpaceAtEnd(cell)) > 0;) cell.remove_suffix(n);
  while (!cell.empty() && (cell.front() == '"' || cell.front() == '\'')) cell.remove_prefix(1);
  while (!cell.empty() && (cell.back() == '"' || cell.back() == '\'')) cell.remove_suffix(1);
  return cell;
}

std::string quoteText(std::string_view s) {
  std::string out;
  appendQuoted(&out, s);
  return out;
}

void appendQuoted(std::string* out_ptr, std::string_view s) {
  std::string& out = *out_ptr;
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t width;
    const int32_t r = base::DecodeRune(s.substr(i), &width);
    // A negative result marks bytes that are not valid UTF-8. The byte at i is written in hex, so
    // a lone 0xC2 appears as \xc2.
    if (r < 0) {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r >= 0x20 && r < 0x7F) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0x80) {
      // Control characters and 0x7F arrive here; those without a short escape get two hex digits,
      // such as \x7f.
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          out += "\\x";
          AppendHex(&out, static_cast<uint32_t>(r), 2);
      }
    } else if (!Unprintable(r)) {
      out.append(s.substr(i, width));
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(&out, static_cast<uint32_t>(r), 4);
    } else {
      out += "\\U";
      AppendHex(&out, static_cast<uint32_t>(r), 8);
    }
    // The loop ends only because each decoded width is at least 1.
    i += width;
  }
  out.push_back('"');
}

}  // namespace readers
}  // namespace plugin
