// base/json_text.h
//
// JSON text as Go's encoders write it, for every layer that writes JSON (log lines, request
// bodies, data frames, resource replies):
//
//   - strings: '"' and '\\' escaped; "\n", "\r", "\t" as such; "\b" and "\f" as such or as
//     \u0008 and \u000c (see JsonControlEscapes); other control characters as \u00XX; "<", ">" and
//     "&" as \u003c, \u003e and \u0026; U+2028 and U+2029 as \u2028 and \u2029; each byte that is
//     not part of valid UTF-8 (base/utf8.h) as \ufffd; everything else as it is.
//   - numbers: a finite double in the shortest text that reads back the same, in plain notation
//     for 1e-6 <= |v| < 1e21 and in exponent notation otherwise ("1e-7", "1.5e+21").
//
//   std::string out;
//   base::AppendJsonString(out, "a<b");  // out == "\"a\\u003cb\""
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace base {

// How backspace and form feed are written: Go's encoding/json uses "\b" and "\f"; Grafana's JSON
// data frame writer spells them \u0008 and \u000c.
enum class JsonControlEscapes { kShort, kUnicode };

// AppendJsonString()
//
// Appends `s` as a quoted JSON string to `out`, escaped as above.
void AppendJsonString(std::string& out, std::string_view s,
                      JsonControlEscapes controls = JsonControlEscapes::kShort);

// JsonString()
//
// `s` as a quoted JSON string, escaped as above with "\b" and "\f".
std::string JsonString(std::string_view s);

// AppendJsonFloat()
//
// Appends `v` in Go's float64 JSON form (see above).
// REQUIRES: v is finite (JSON has no NaN or infinities; each caller decides what to write then).
void AppendJsonFloat(std::string& out, double v);

}  // namespace base
