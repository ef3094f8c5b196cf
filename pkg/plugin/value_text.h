// pkg/plugin/value_text.h
//
// Texts of JSON values in log records, as a row cell shows them:
//
//   string          the string itself, unquoted and unescaped
//   number          the shortest decimal that reads back to the same double; plain notation when
//                   the power of ten of the first significant digit is in [-4, 5], otherwise
//                   exponent notation ("1.7e+09", "1e-05"); "-0" for negative zero
//   true, false     "true", "false"
//   null            "<nil>"
//   object          "map[k1:v1 k2:v2]", keys in increasing byte order, the last of equal keys wins
//   array           "[v1 v2]"
//
// Members and elements follow the same rules, strings again unquoted. The service's own spelling
// of a number is not kept: 1700000000 gives "1.7e+09", 2.50 gives "2.5".
//
// Thread safety: pure functions over their arguments.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace plugin {

// Appends the text of a finite double.
void AppendDoubleText(double value, std::string& out);

// True when the JSON number token (no white space around it) is already its own text, as a
// cell shows it: a short integer ("42", "-7"), or a plain decimal of at most 15 significant
// digits without trailing zeros whose first significant digit is in [-4, 5] ("57.3", "0.001").
// Such a text can be used as it stands, with no conversion to a double and back.
bool IsOwnNumberText(std::string_view token);

// Appends the text of a JSON number given as its token (e.g. "42", "-1.5E3"). Returns false,
// appending nothing, when the token is no JSON number or lies beyond the double range.
bool AppendNumberTokenText(std::string_view token, std::string& out);

// Appends the text of any JSON value. The value is consumed (on-demand values are read once).
simdjson::error_code AppendValueText(simdjson::ondemand::value value, std::string& out);

// The same for a value of a parsed document.
void AppendValueText(simdjson::dom::element value, std::string& out);

}  // namespace plugin
