// host/server/json_text.h
//
// JSON text helpers that write exactly what Grafana's Go side writes (encoding/json): strings as
// base::AppendJsonString writes them (with "\b" and "\f"), numbers in Go's float format.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Appends `s` as a quoted JSON string to `out`.
void AppendJSONString(std::string& out, std::string_view s);

// `s` as a quoted JSON string.
std::string JSONString(std::string_view s);

// Appends a finite double as Go's encoding/json prints a float64 (shortest round-trip digits;
// plain notation for 1e-6 <= |v| < 1e21, else exponent form such as 1e+21 or 1e-07 -> "1e-7").
// Non-finite values are written as null (Go refuses them).
void AppendJSONNumber(std::string& out, double v);

}  // namespace host
