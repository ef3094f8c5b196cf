/*
 * Turns JSON values into cell text with two recursive walks, one over on-demand values and one
 * over a parsed document. Both append to the caller's string and share AppendDoubleText for
 * numbers and AppendMembers for objects, which keeps their notation alike. The on-demand walk
 * consumes its input, checks the depth itself and stops at the first error, when the output may
 * already hold part of a text. The document walk works on a tree that has been parsed in full and
 * reports nothing.
 */
#include "pkg/plugin/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sdk/orva/decode.h"

namespace plugin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Orders members by key bytes; among equal keys the later member wins.
struct Member {
  // A view into the parser's string storage, so a Member must not outlive the parser; the text is
  // owned because it is built here.
  std::string_view key;
  std::string text;
};

void AppendMembers(std::vector<Member>& members, std::string& out) {
  // The stable sort keeps equal keys in document order, so the last one of a run is also the last
  // one in the document.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  out += "map[";
  bool first = true;
  for (size_t i = 0; i < members.size(); ++i) {
    // Passes over a member whose right-hand neighbour has the same key: a:1, B:2, a:3 sorts to
    // B:2, a:1, a:3 and gives "map[B:2 a:3]".
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    // The index cannot decide on the space, since the member at index 0 may have been passed over.
    if (!first) out += ' ';
    first = false;
    out.append(members[i].key);
    out += ':';
    out += members[i].text;
  }
  out += ']';
}

}  // namespace

void AppendDoubleText(double value, std::string& out) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same double, at
  // most 17, so the buffer cannot run out and the error code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)XX
  size_t e = sci.find('e');
  int exp = 0;
  {
    // from_chars does not accept a plus sign, so the sign is stepped over here and applied by
    // hand.
    std::string_view digits = sci.substr(e + 2);  // after "e" and the sign
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
    if (sci[e + 1] == '-') exp = -exp;
  }
  // Outside the plain range the scientific text is already the answer: 1e6 stays "1e+06". Zero has
  // exponent 0 and goes on to plain notation.
  if (exp < -4 || exp > 5) {
    out.append(sci);
    return;
  }
  std::string_view mant = sci.substr(0, e);
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(mant.size());
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  // 0.00012 is "1.2e-04": exp is -4, so three zeros go between "0." and the digits "12".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // All digits lie before the point, and zeros fill the missing places: 100 is "1e+02", one digit
  // with int_len 3, so two zeros follow.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    // 1234.5 is "1.2345e+03": int_len is 4, which splits "12345" into "1234" and "5".
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len, std::string::npos);
  }
}

bool AppendNumberTokenText(std::string_view token, std::string& out) {
  // The grammar is checked by hand below because from_chars also takes texts that JSON forbids,
  // such as "012", "1." or "inf". Nothing is appended before the last check has passed.
  if (IsOwnNumberText(token)) {
    out.append(token);
    return true;
  }
  // Validate the JSON grammar: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
  size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  if (i >= token.size() || !IsDigit(token[i])) return false;
  // No digit may follow a leading zero: "012" stops after the 0 and fails the length check at the
  // end.
  if (token[i] == '0') {
    ++i;
  } else {
    while (i < token.size() && IsDigit(token[i])) ++i;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (i >= token.size() || !IsDigit(token[i])) return false;
    while (i < token.size() && IsDigit(token[i])) ++i;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (i >= token.size() || !IsDigit(token[i])) return false;
    while (i < token.size() && IsDigit(token[i])) ++i;
  }
  if (i != token.size()) return false;
  double value = 0;
  auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars leaves the value unchanged here and does not tell too small from too large. strtod
  // does: 1e-400 gives 0 and 1e400 gives infinity. It needs a terminated string, hence the copy.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small gives zero or a subnormal (with its sign); too large is refused.
    value = std::strtod(std::string(token).c_str(), nullptr);
    if (!std::isfinite(value)) return false;
  } else if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
    return false;
  }
  AppendDoubleText(value, out);
  return true;
}

namespace {

// True when the members or elements of `value` would lie kMaxDepth or more levels deep.
bool TooDeep(simdjson::ondemand::value& value) {
  return static_cast<size_t>(value.current_depth()) + 1 >= orva::json::kMaxDepth;
}

}  // namespace

simdjson::error_code AppendValueText(simdjson::ondemand::value value, std::string& out) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (auto err = value.type().get(type)) return err;
  switch (type) {
    case json_type::string: {
      std::string_view s;
      if (auto err = value.get_string().get(s)) return err;
      out.append(s);
      return simdjson::SUCCESS;
    }
    case json_type::number: {
      // The raw token runs up to the next JSON token and may end in white space, which
      // IsOwnNumberText would refuse. Reading it does not consume the value, so get_double still
      // works below.
      std::string_view token = value.raw_json_token();
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                                token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
      }
      if (IsOwnNumberText(token)) {
        out.append(token);
        return simdjson::SUCCESS;
      }
      double d;
      if (auto err = value.get_double().get(d)) return err;
      AppendDoubleText(d, out);
      return simdjson::SUCCESS;
    }
    case json_type::boolean: {
      bool b;
      if (auto err = value.get_bool().get(b)) return err;
      out += b ? "true" : "false";
      return simdjson::SUCCESS;
    }
    case json_type::null: {
      // (The type is told by the first letter alone: the rest of the word is checked here.)
      bool is_null = false;
      if (auto err = value.is_null().get(is_null)) return err;
      if (!is_null) return simdjson::N_ATOM_ERROR;
      out += "<nil>";
      return simdjson::SUCCESS;
    }
    case json_type::array: {
      // Checked before the container is opened. Each level is one recursive call, so this also
      // bounds the stack.
      if (TooDeep(value)) return simdjson::DEPTH_ERROR;
      simdjson::ondemand::array arr;
      if (auto err = value.get_array().get(arr)) return err;
      out += '[';
      bool first = true;
      for (auto element : arr) {
        simdjson::ondemand::value v;
        if (auto err = element.get(v)) return err;
        if (!first) out += ' ';
        first = false;
        // Consumes v completely before the iterator moves on, as on-demand reading requires.
        if (auto err = AppendValueText(v, out)) return err;
      }
      out += ']';
      return simdjson::SUCCESS;
    }
    case json_type::object: {
      if (TooDeep(value)) return simdjson::DEPTH_ERROR;
      simdjson::ondemand::object obj;
      if (auto err = value.get_object().get(obj)) return err;
      // Members are collected first, because the output is ordered by key and a later equal key
      // replaces an earlier one.
      std::vector<Member> members;
      for (auto field : obj) {
        Member m;
        if (auto err = field.unescaped_key().get(m.key)) return err;
        simdjson::ondemand::value v;
        if (auto err = field.value().get(v)) return err;
        if (auto err = AppendValueText(v, m.text)) return err;
        members.push_back(std::move(m));
      }
      AppendMembers(members, out);
      return simdjson::SUCCESS;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// (A document's elements are no deeper than the DOM parser's limit, kMaxDepth.)
void AppendValueText(simdjson::dom::element value, std::string& out) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::STRING:
      out.append(std::string_view(value));
      return;
    case element_type::INT64:
    case element_type::UINT64:
    // Integers go through a double as well, so 1700000000 gives "1.7e+09" here too.
    case element_type::DOUBLE: {
      double d = 0;
      if (value.get_double().get(d) == simdjson::SUCCESS) AppendDoubleText(d, out);
      return;
    }
    case element_type::BOOL:
      out += bool(value) ? "true" : "false";
      return;
    case element_type::NULL_VALUE:
      out += "<nil>";
      return;
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (simdjson::dom::element e : simdjson::dom::array(value)) {
        if (!first) out += ' ';
        first = false;
        AppendValueText(e, out);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      std::vector<Member> members;
      for (auto field : simdjson::dom::object(value)) {
        Member m;
        m.key = field.key;
        AppendValueText(field.value, m.text);
        members.push_back(std::move(m));
      }
      AppendMembers(members, out);
      return;
    }
  }
}

}  // namespace plugin
