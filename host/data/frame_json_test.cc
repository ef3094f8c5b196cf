/*
 * Pins the exact output of the JSON frame encoder and of the string and float writers beneath it.
 * Each test walks a table of inputs with their expected text and compares whole strings, so a
 * change in member order, commas, escaping or number format shows up as a failure.
 */
#include "host/data/frame_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "host/data/json_text.h"

namespace host {
namespace {

using base::Instant;
using json_text::Escapes;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The last case works through rounding before 1970. Instant{-1, 500000001} is 499.999999 ms before
// the epoch, so its milliseconds round down to -500 and 1 ns is left for "nanos". Instant{-1,
// 999999999} gives -1 and 999999 in the same way. In field "u", 1000000 ns is exactly one
// millisecond with no remainder, so that field gets null in "nanos" although it is a time column.
TEST(FrameJSONTest, WritesTheLayoutTheHostReads) {
  const struct {
    const char* what;
    Frame frame;
    std::string json;
  } cases[] = {
      {"times, nullable floats, text; sub-millisecond nanos",
       Frame{"",
             "A",
             std::nullopt,
             {Field::Time("time", {Instant{1700000000, 0}, Instant{1700000001, 0},
                                   Instant{1700000002, 123}}),
              Field::Float("value", {1.5, std::nullopt, 3.25}),
              Field::String("line", {"a", "", "h\xC3\xA9llo"})}},
       R"({"schema":{"refId":"A","fields":[{"name":"time","type":"time","typeInfo":{"frame":"time.Time"}},)"
       R"({"name":"value","type":"number","typeInfo":{"frame":"float64","nullable":true}},)"
       R"({"name":"line","type":"string","typeInfo":{"frame":"string"}}]},)"
       R"("data":{"values":[[1700000000000,1700000001000,1700000002000],[1.5,null,3.25],["a","","h)"
       "\xC3\xA9"
       R"(llo"]],"nanos":[[0,0,123],null,null]}})"},
      {"NaN and infinities become null and are listed per field",
       Frame{"",
             "",
             std::nullopt,
             {Field::Float(
                  "a", {-kInf, std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt, kInf}),
              Field::Float("b", {1, 2, 3, 4, 5})}},
       R"({"schema":{"fields":[{"name":"a","type":"number","typeInfo":{"frame":"float64","nullable":true}},)"
       R"({"name":"b","type":"number","typeInfo":{"frame":"float64","nullable":true}}]},)"
       R"("data":{"values":[[null,null,1,null,null],[1,2,3,4,5]],)"
       R"("entities":[{"NaN":[1],"Inf":[4],"NegInf":[0]},null]}})"},
      {"name, meta, labels, config; an empty field name is left out",
       [] {
         // Built in a lambda because the Field factories leave labels and config absent; they have
         // to be set on the field after it is pushed.
         Frame f{"time_series", "B", FrameMeta{"timeseries-wide", {0, 0}}, {}};
         f.fields.push_back(Field::Float("cnt", {2}));
         // The labels are given with "zone" first and expected with "host" first, which checks the
         // ascending key order. The angle brackets check that label values are escaped too.
         f.fields.back().labels = Labels{{"zone", "b"}, {"host", "a<1>"}};
         f.fields.back().config = FieldConfig{"cnt & co"};
         f.fields.push_back(Field::String("", {"x"}));
         // Present but empty labels and config must come out as {}. Leaving them unset, as the
         // first cases do, drops the keys altogether.
         f.fields.back().labels = Labels{};
         f.fields.back().config = FieldConfig{};
         return f;
       }(),
       R"({"schema":{"name":"time_series","refId":"B","meta":{"type":"timeseries-wide","typeVersion":[0,0]},)"
       R"("fields":[{"name":"cnt","type":"number","typeInfo":{"frame":"float64","nullable":true},)"
       R"("labels":{"host":"a\u003c1\u003e","zone":"b"},"config":{"displayNameFromDS":"cnt \u0026 co"}},)"
       R"({"type":"string","typeInfo":{"frame":"string"},"labels":{},"config":{}}]},)"
       R"("data":{"values":[[2],["x"]]}})"},
      {"meta without a type", Frame{"", "", FrameMeta{}, {}},
       R"({"schema":{"meta":{"typeVersion":[0,0]},"fields":[]},"data":{"values":[]}})"},
      {"no fields", Frame{"time_series", "", std::nullopt, {}},
       R"({"schema":{"name":"time_series","fields":[]},"data":{"values":[]}})"},
      {"no rows", Frame{"", "", std::nullopt, {Field::Time("t", {}), Field::Float("v", {})}},
       R"({"schema":{"fields":[{"name":"t","type":"time","typeInfo":{"frame":"time.Time"}},)"
       R"({"name":"v","type":"number","typeInfo":{"frame":"float64","nullable":true}}]},)"
       R"("data":{"values":[[],[]]}})"},
      {"instants before 1970 and of the year 1: floor milliseconds, nanos beyond them",
       Frame{"",
             "",
             std::nullopt,
             {Field::Time("t",
                          {Instant{-1, 500000001}, Instant::YearOneZero(), Instant{-1, 999999999}}),
              Field::Time("u", {Instant{0, 1000000}, Instant{0, 0}, Instant{0, 0}})}},
       R"({"schema":{"fields":[{"name":"t","type":"time","typeInfo":{"frame":"time.Time"}},)"
       R"({"name":"u","type":"time","typeInfo":{"frame":"time.Time"}}]},)"
       R"("data":{"values":[[-500,-62135596800000,-1],[1,0,0]],"nanos":[[1,0,999999],null]}})"},
  };
  // EXPECT_EQ does not stop the test, so one run reports each failing case, named by its `what`.
  for (const auto& c : cases) EXPECT_EQ(MarshalFrameJSON(c.frame), c.json) << c.what;
}

TEST(JSONTextTest, EscapesStringsAsGo) {
  const struct {
    // A std::string rather than a char pointer, so the control character case, built with an
    // explicit length of 4, keeps its leading NUL.
    std::string in;
    const char* encoding_json;  // Go's encoding/json
    // Null means both modes must give the same text; only the \b\f row sets it.
    const char* frame_writer;   // the JSON frame writer, where it differs
  } cases[] = {
      {"", R"("")", nullptr},
      {"plain text", R"("plain text")", nullptr},
      {"q\"b\\s/", R"("q\"b\\s/")", nullptr},
      {"\n\r\t", R"("\n\r\t")", nullptr},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\x00\x01\x1f\x7f", 4),
       R"("\u0000\u0001\u001f)"
       "\x7f\"",
       nullptr},
      {"<a>&amp;", R"("\u003ca\u003e\u0026amp;")", nullptr},
      {"h\xC3\xA9 \xE6\x9F\xA5 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE6\x9F\xA5 \xF0\x9F\x98\x80\"",
       nullptr},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")", nullptr},
      // Invalid UTF-8: one replacement per bad byte; the valid rest is kept.
      {"a\xFFz", R"("a\ufffdz")", nullptr},
      {"\xC3", R"("\ufffd")", nullptr},
      {"\xC0\xAF", R"("\ufffd\ufffd")", nullptr},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", nullptr},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", nullptr},  // above U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")", nullptr},                      // cut short
  };
  for (const auto& c : cases) {
    // Fresh strings for each case, because AppendString adds to what is already there.
    std::string a, b;
    json_text::AppendString(a, c.in, Escapes::kEncodingJSON);
    json_text::AppendString(b, c.in, Escapes::kFrameWriter);
    EXPECT_EQ(a, c.encoding_json) << c.in;
    EXPECT_EQ(b, c.frame_writer ? c.frame_writer : c.encoding_json) << c.in;
  }
}

// The rows sit on both sides of each switch in notation: 1e20 is written out in full and 1e21 is
// not, 1e-6 becomes 0.000001 and 1e-7 stays as it is. Others check that negative zero keeps its
// sign, that the smallest and largest doubles work, and that 0.30000000000000004 keeps the digits
// that separate it from 0.3.
TEST(JSONTextTest, WritesFloatsAsGo) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string s;
    json_text::AppendFloat(s, c.in);
    EXPECT_EQ(s, c.out) << c.out;
  }
}

}  // namespace
}  // namespace host
