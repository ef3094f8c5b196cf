/*
 * Table-driven checks of the exact text written for strings and doubles, and of the UTF-8 decoding
 * that the string writer depends on. The string table runs each input through both
 * control-character styles, and its malformed inputs fix the rule of one replacement per bad byte.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace base {
namespace {

TEST(JsonTextTest, EscapesStringsAsGo) {
  const struct {
    // A std::string rather than a literal pointer, because one input contains a zero byte, which
    // its explicit length of 4 keeps.
    std::string in;
    const char* short_controls;
    const char* unicode_controls;  // nullptr: same as short_controls
  } cases[] = {
      {"", R"("")", nullptr},
      {"plain text/", R"("plain text/")", nullptr},
      {"q\"b\\s", R"("q\"b\\s")", nullptr},
      {"\n\r\t", R"("\n\r\t")", nullptr},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"", nullptr},
      {"<a>&amp;", R"("\u003ca\u003e\u0026amp;")", nullptr},
      {"h\xC3\xA9 \xE6\x9F\xA5 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE6\x9F\xA5 \xF0\x9F\x98\x80\"",
       nullptr},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\"", nullptr},
      // Invalid UTF-8: one replacement per bad byte; the valid rest is kept.
      {"a\xFFz", R"("a\ufffdz")", nullptr},
      {"\xC3", R"("\ufffd")", nullptr},            // cut short at the end
      {"\xE2\x82", R"("\ufffd\ufffd")", nullptr},  // cut short
      {"\xE2"
       "A\xE2\x80",
       R"("\ufffdA\ufffd\ufffd")", nullptr},                           // not a continuation
      {"\xC0\xAF", R"("\ufffd\ufffd")", nullptr},                      // overlong
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")", nullptr},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", nullptr},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", nullptr},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"", nullptr},           // U+10FFFF
  };
  for (const auto& c : cases) {
    std::string a = "x", b = "x";  // appends after what is there
    AppendJsonString(a, c.in, JsonControlEscapes::kShort);
    AppendJsonString(b, c.in, JsonControlEscapes::kUnicode);
    EXPECT_EQ(a, std::string("x") + c.short_controls) << c.in;
    EXPECT_EQ(b, std::string("x") + (c.unicode_controls ? c.unicode_controls : c.short_controls))
        << c.in;
    // Also fixes the default style: JsonString() passes no style, so it must match the short one.
    EXPECT_EQ(JsonString(c.in), c.short_controls) << c.in;
  }
}

// The limits are tested from both sides: 1e-6 is plain and 9.5e-7 is not, 9.99e20 is plain and
// 1e21 is not. 4.9e-324 reads as the smallest subnormal double, whose shortest text is 5e-324.
TEST(JsonTextTest, WritesFloatsAsGo) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      // Plain notation from 1e-6 up to 1e21, exponent notation outside.
      {9.99e20, "999000000000000000000"},
      {1e21, "1e+21"},
      {-2.5e22, "-2.5e+22"},
      {1e-6, "0.000001"},
      {9.5e-7, "9.5e-7"},
      {-1e-7, "-1e-7"},
      {1e-100, "1e-100"},
      {4.9e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {2.5, "2.5"},
      {-1234.5678, "-1234.5678"},
      {0, "0"},
      {-0.0, "-0"},
  };
  for (const auto& c : cases) {
    std::string s;
    AppendJsonFloat(s, c.in);
    // Comparing text rather than numbers tells "-0" from "0", which are equal as doubles.
    EXPECT_EQ(s, c.out) << c.out;
  }
}

// A malformed start gives rune -1 and width 1, however many bytes follow, so a caller can step
// over one byte and try again. Bytes after the first rune are ignored, as the 'x' in the two-byte
// case shows.
TEST(Utf8Test, DecodesOneRune) {
  const struct {
    std::string in;
    int32_t rune;
    size_t width;
  } cases[] = {
      {"a", 'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", -1, 1},              // stray continuation
      {"\xC1\xBF", -1, 1},          // overlong
      {"\xF0\x8F\xBF\xBF", -1, 1},  // overlong
      {"\xED\xBF\xBF", -1, 1},      // surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", -1, 1},
      {"\xF0\x9F\x98", -1, 1},  // cut short
      {"\xC3(", -1, 1},         // not a continuation
  };
  for (const auto& c : cases) {
    // No case expects 0, so a width that was never written would fail the check.
    size_t width = 0;
    EXPECT_EQ(DecodeRune(c.in, &width), c.rune) << c.in;
    EXPECT_EQ(width, c.width) << c.in;
    // The two functions report bad input differently: width 1 from DecodeRune(), length 0 here.
    // For valid input both give the same number of bytes.
    EXPECT_EQ(Utf8SequenceLength(c.in), c.rune < 0 ? 0 : c.width) << c.in;
  }
}

}  // namespace
}  // namespace base
