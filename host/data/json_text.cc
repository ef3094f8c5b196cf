#include "host/data/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace host::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 if the bytes there are not one.
size_t ValidSequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && byte(k) >= lo && byte(k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
    return left >= 3 && cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    return left >= 4 && cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void AppendString(std::string& out, std::string_view s, Escapes escapes) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const auto flush = [&](size_t upto) { out.append(s.data() + start, upto - start); };
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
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
          if (escapes == Escapes::kEncodingJSON) {
            out.push_back(b == '\b' ? 'b' : 'f');
            break;
          }
          [[fallthrough]];
        default:
          out.append("u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = ValidSequenceLength(s, i);
    if (n == 0) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) break JavaScript string literals.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

void AppendFloat(std::string& out, double v) {
  char buf[64];
  const double a = std::fabs(v);
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(res.ptr - buf);
  // Go trims one leading zero of a negative two-digit exponent: 1e-07 becomes 1e-7.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

void AppendMeta(std::string& out, const FrameMeta& meta, Escapes escapes) {
  out.push_back('{');
  if (!meta.type.empty()) {
    out.append("\"type\":");
    AppendString(out, meta.type, escapes);
    out.push_back(',');
  }
  out.append("\"typeVersion\":[");
  out.append(std::to_string(meta.type_version[0]));
  out.push_back(',');
  out.append(std::to_string(meta.type_version[1]));
  out.append("]}");
}

void AppendConfig(std::string& out, const FieldConfig& config, Escapes escapes) {
  out.push_back('{');
  if (!config.display_name_from_ds.empty()) {
    out.append("\"displayNameFromDS\":");
    AppendString(out, config.display_name_from_ds, escapes);
  }
  out.push_back('}');
}

void AppendLabels(std::string& out, const Labels& labels, Escapes escapes) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : labels) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, k, escapes);
    out.push_back(':');
    AppendString(out, v, escapes);
  }
  out.push_back('}');
}

}  // namespace host::json_text
