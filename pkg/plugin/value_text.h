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
// (Inline: the answer reader asks it for every number cell.)
inline bool IsOwnNumberText(std::string_view token) {
  const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10u; };
  const char* p = token.data();
  const char* const end = p + token.size();
  if (p != end && *p == '-') ++p;
  const char* const int_start = p;
  while (p != end && digit(*p)) ++p;
  const size_t int_len = static_cast<size_t>(p - int_start);
  if (int_len == 0 || int_len > 6 || (*int_start == '0' && int_len > 1)) return false;
  // Up to six digits: an integer exactly as a double prints it.
  if (p == end) return true;
  // -?(0|[1-9]d{0,5}).d*[1-9] with at most 15 significant digits, at most three zeros before
  // the first significant digit of a fraction below 1. Fifteen digits or fewer read as a double
  // and print back as the same digits, and no shorter decimal reads as the same double (it
  // would be a second decimal of at most 15 digits with that double), so the shortest text has
  // exactly these digits; the place of the first one picks plain notation.
  if (*p != '.') return false;
  const char* const frac_start = ++p;
  while (p != end && digit(*p)) ++p;
  if (p != end || p == frac_start || end[-1] == '0') return false;
  const size_t frac_len = static_cast<size_t>(p - frac_start);
  if (*int_start != '0') return int_len + frac_len <= 15;
  size_t zeros = 0;
  while (frac_start[zeros] == '0') ++zeros;  // stops at the last digit, not '0'
  return zeros <= 3 && frac_len - zeros <= 15;
}

// Appends the text of a JSON number given as its token (e.g. "42", "-1.5E3"). Returns false,
// appending nothing, when the token is no JSON number or lies beyond the double range.
bool AppendNumberTokenText(std::string_view token, std::string& out);

// Appends the text of any JSON value. The value is consumed (on-demand values are read once).
simdjson::error_code AppendValueText(simdjson::ondemand::value value, std::string& out);

// The same for a value of a parsed document.
void AppendValueText(simdjson::dom::element value, std::string& out);

}  // namespace plugin
