/*
 * Runs the same JSON values through the token function, the on-demand walk and the document walk
 * and expects the same cell text from each, so that the ways to a text cannot drift apart. The two
 * helpers wrap the reading of member "v". A seeded sweep then holds the shortcut IsOwnNumberText
 * against AppendDoubleText, which it must agree with digit for digit.
 */
#include "pkg/plugin/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace plugin {
namespace {

// The text of the value of member "v" of the object `json`, read on demand.
std::string OnDemandText(const std::string& json) {
  simdjson::ondemand::parser parser;
  // simdjson reads beyond the end of the text, hence the padded copy. It and the parser must live
  // until the value has been read.
  simdjson::padded_string padded(json);
  auto doc = parser.iterate(padded);
  simdjson::ondemand::value v;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so only compiles in void
  // functions.
  EXPECT_EQ(doc.find_field("v").get(v), simdjson::SUCCESS) << json;
  std::string out;
  EXPECT_EQ(AppendValueText(v, out), simdjson::SUCCESS) << json;
  return out;
}

std::string DomText(const std::string& json) {
  simdjson::dom::parser parser;
  // The padded text may be a temporary, since the parsed document keeps its own strings. The
  // parser owns that document and must outlive root. A parse error throws at this conversion.
  simdjson::dom::element root = parser.parse(simdjson::padded_string(json));
  std::string out;
  AppendValueText(root["v"].value(), out);
  return out;
}

TEST(ValueTextTest, NumbersTakeTheShortestFormWithThePlainOrExponentRule) {
  struct Case {
    std::string_view token, want;
  } cases[] = {
      {"42", "42"},
      {"123456", "123456"},
      {"1234567", "1.234567e+06"},
      {"1700000000", "1.7e+09"},
      {"1700000000123", "1.700000000123e+12"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"2.5", "2.5"},
      {"2.50", "2.5"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"0", "0"},
      {"100000", "100000"},
      {"1000000", "1e+06"},
      {"999999.5", "999999.5"},
      {"1e2", "100"},
      {"1E-4", "0.0001"},
      {"-12.75", "-12.75"},
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0"},
      {"123456.7", "123456.7"},
      {"012", ""},  // not a JSON number
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = AppendNumberTokenText(c.token, out);
    // An empty expected text marks a token that must be refused; no valid number has an empty
    // text, so no extra flag is needed.
    EXPECT_EQ(ok, !c.want.empty()) << c.token;
    EXPECT_EQ(out, c.want) << c.token;
    if (c.want.empty()) continue;
    // The space before the brace makes the raw token end in white space, which the on-demand walk
    // has to strip.
    std::string json = "{\"v\": " + std::string(c.token) + " }";
    EXPECT_EQ(OnDemandText(json), c.want) << "on demand " << c.token;
    // The document parser refuses integers beyond 64 bits; "-0" it reads as the integer 0.
    if (c.token != "-0" && c.token.size() < 19) {
      // The length limit is coarse: it also passes over decimals such as 0.30000000000000004,
      // which has 19 characters.
      EXPECT_EQ(DomText(json), c.want) << "dom " << c.token;
    }
  }
}

// A token taken as its own text must be exactly what the double it reads as prints as.
TEST(ValueTextTest, OwnNumberTextIsTheShortestTextOfItsDouble) {
  struct Case {
    std::string_view token;
    bool own;
  } cases[] = {
      {"0", true},
      {"-7", true},
      {"123456", true},
      {"57.3", true},
      {"-0.5", true},
      {"0.0001", true},
      {"123456.7", true},
      {"123456.789012345", true},  // 15 significant digits
      {"0.000123456789012345", true},
      {"1234567", false},  // exponent notation
      {"1234567.5", false},
      {"0.00001", false},
      {"2.50", false},  // trailing zero
      {"-0.0", false},
      {"0.0", false},
      {"1.", false},
      {".5", false},
      {"01.5", false},
      {"1e2", false},
      {"1.5E3", false},
      {"123456.7890123456", false},  // 16 significant digits
      {"0.30000000000000004", false},
      {"1.5 ", false},
      {"", false},
      {"-", false},
      {"\"5\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOwnNumberText(c.token), c.own) << c.token;
  }
  // Every decimal of the kind, built digit by digit from a fixed seed.
  uint64_t seed = 88172645463325252u;
  // A xorshift generator with a fixed seed gives the same tokens in each run, so a failure can be
  // repeated. The seed must not be 0, which would stay 0 forever.
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int own = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string token = next() % 2 ? "-" : "";
    const int int_digits = static_cast<int>(next() % 7);  // 0: "0." with leading zeros
    if (int_digits == 0) {
      token += "0.";
      // Zero to four zeros, one more than the three the shortcut accepts, so both sides of that
      // limit are reached.
      token.append(next() % 5, '0');
    } else {
      // The first digit is 1 to 9, as a leading zero would make the token invalid.
      token += static_cast<char>('1' + next() % 9);
      for (int k = 1; k < int_digits; ++k) token += static_cast<char>('0' + next() % 10);
      token += '.';
    }
    // One to 16 digits, so that the total falls on both sides of the 15-digit limit.
    const int frac_digits = 1 + static_cast<int>(next() % 16);
    for (int k = 0; k < frac_digits; ++k) token += static_cast<char>('0' + next() % 10);
    if (!IsOwnNumberText(token)) continue;
    ++own;
    std::string text;
    AppendDoubleText(std::strtod(token.c_str(), nullptr), text);
    // Stops at the first mismatch instead of reporting up to 200000 of them.
    ASSERT_EQ(text, token);
  }
  EXPECT_GT(own, 50000);  // the sweep did reach the texts it is about
}

TEST(ValueTextTest, NumberBeyondTheDoubleRangeIsRefused) {
  std::string out;
  EXPECT_FALSE(AppendNumberTokenText("1e400", out));
  // A refused token must leave the output untouched.
  EXPECT_EQ(out, "");
}

TEST(ValueTextTest, OtherKindsAndNestedValues) {
  // Keys compare as bytes: "é" starts with 0xC3 in UTF-8 and so sorts after "z", which is 0x7A,
  // and "B" sorts before "a".
  struct Case {
    std::string_view value, want;
  } cases[] = {
      {R"("a")", "a"},
      {R"("say \"hi\"\n")", "say \"hi\"\n"},
      {R"("")", ""},
      {R"("1700000000")", "1700000000"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"({"b": 2, "a": [1, "z"]})", "map[a:[1 z] b:2]"},
      {R"({})", "map[]"},
      {R"([])", "[]"},
      {R"([null, [true, {"k": 1e7}], "x y"])", "[<nil> [true map[k:1e+07]] x y]"},
      {R"({"a": 1, "B": 2, "a": 3})", "map[B:2 a:3]"},
      {R"({"é": 1, "z": 2})", "map[z:2 é:1]"},
  };
  for (const auto& c : cases) {
    std::string json = "{\"v\": " + std::string(c.value) + "}";
    EXPECT_EQ(OnDemandText(json), c.want) << "on demand " << c.value;
    EXPECT_EQ(DomText(json), c.want) << "dom " << c.value;
  }
}

TEST(ValueTextTest, DoubleTextRoundTrips) {
  for (double d : {1.0 / 3, 2.0 / 3 * 1e-5, 6.02214076e23, -1.5e-300, 12345.678, 0.000123}) {
    std::string out;
    AppendDoubleText(d, out);
    // Exact equality is meant: the shortest text must read back to the very same double, in plain
    // (12345.678) as in exponent notation (-1.5e-300).
    EXPECT_EQ(std::stod(out), d) << out;
  }
}

}  // namespace
}  // namespace plugin
