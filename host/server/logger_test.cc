/*
 * Checks the exact text of log lines and of the JSON helpers below them. The logger tests either
 * call FormatLine with a fixed timestamp or capture lines through a sink that appends to a local
 * vector, then look at the count and content of what arrived. The JSON tests run tables of inputs
 * and expected output.
 */
#include "host/server/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/server/json_text.h"

namespace host {
namespace {

// Passing the timestamp in makes the whole line comparable. The fields cover the different
// LogValue constructors; the literals rely on the const char* one, without which a pointer would
// convert to bool and print as true.
TEST(LoggerTest, LineHasFixedKeysFirstThenPairsInOrder) {
  std::string line = Logger::FormatLine(LogLevel::kInfo, "CallResource called",
                                        {{"path", "validate"},
                                         {"method", "POST"},
                                         {"count", 3},
                                         {"ok", true},
                                         {"ratio", 0.5},
                                         {"error", base::MakeError("boom")}},
                                        "2026-12-15T12:00:00.000001Z");
  EXPECT_EQ(line,
            "{\"@level\":\"info\",\"@message\":\"CallResource called\","
            "\"@timestamp\":\"2026-12-15T12:00:00.000001Z\",\"path\":\"validate\","
            "\"method\":\"POST\",\"count\":3,\"ok\":true,\"ratio\":0.5,\"error\":\"boom\"}\n");
}

TEST(LoggerTest, LevelsAndThreshold) {
  std::vector<std::string> lines;
  Logger logger([&](std::string_view l) { lines.emplace_back(l); }, LogLevel::kInfo);
  logger.Debug("hidden");
  logger.Info("i");
  logger.Warn("w");
  logger.Error("e");
  ASSERT_EQ(lines.size(), 3u);
  // Matches just the start of the line, since the timestamp that follows changes from run to run.
  EXPECT_THAT(lines[0], ::testing::StartsWith("{\"@level\":\"info\",\"@message\":\"i\""));
  EXPECT_THAT(lines[1], ::testing::StartsWith("{\"@level\":\"warn\""));
  EXPECT_THAT(lines[2], ::testing::StartsWith("{\"@level\":\"error\""));
  logger.set_min_level(LogLevel::kDebug);
  logger.Debug("shown");
  EXPECT_EQ(lines.size(), 4u);
}

// A call's logger adds its fields to each line, after the timestamp and before the line's own
// pairs, and writes through the process logger: its sink, and the level set there.
TEST(LoggerTest, CallLoggerAddsItsFieldsToEveryLine) {
  std::vector<std::string> lines;
  Logger logger([&](std::string_view l) { lines.emplace_back(l); }, LogLevel::kInfo);
  Logger call(logger, {{"traceId", "0af7651916cd43dd8448eb211c80319c"}});
  // Built over `call`, not `logger`, to show that fields accumulate through two levels: traceId
  // comes first, then refId.
  Logger nested(call, {{"refId", "A"}});
  call.Debug("hidden");
  call.Info("QueryData called", {{"queryCount", 2}});
  nested.Warn("w");
  logger.Info("plain");
  // Three lines, not four: `call.Debug` is dropped by the root's kInfo threshold, although a
  // logger made over a parent is constructed with kDebug itself.
  ASSERT_EQ(lines.size(), 3u);
  const std::regex call_line(
      R"(^\{"@level":"info","@message":"QueryData called","@timestamp":"[^"]+",)"
      R"("traceId":"0af7651916cd43dd8448eb211c80319c","queryCount":2\}\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], call_line)) << lines[0];
  EXPECT_THAT(lines[1], ::testing::HasSubstr(
                            "\"traceId\":\"0af7651916cd43dd8448eb211c80319c\",\"refId\":\"A\"}"));
  EXPECT_THAT(lines[2], ::testing::Not(::testing::HasSubstr("traceId")));
  // Setting the level through the child changes the root, so the next Debug on `logger` itself
  // gets through and makes the fourth line.
  call.set_min_level(LogLevel::kDebug);
  logger.Debug("shown");
  EXPECT_EQ(lines.size(), 4u);
}

// The host parses the timestamp with one exact layout; any other form demotes the line.
TEST(LoggerTest, TimestampHasSixFractionalDigitsAndZone) {
  // Accepts both Z and a numeric offset, so the result does not depend on the time zone of the
  // machine running the test.
  std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)$)");
  EXPECT_TRUE(std::regex_match(Logger::Timestamp(), layout)) << Logger::Timestamp();
}

TEST(JSONTextTest, StringsEscapedAsGoDoes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},                      // UTF-8 kept
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},  // line/paragraph separators
      {"x\xff"
       "y",
       "\"x\\ufffdy\""},                              // invalid byte
      {"\xc3", "\"\\ufffd\""},                        // cut sequence
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(JSONString(c.in), c.want) << c.in;
}

// The cases sit on both sides of each switch of notation: 1e20 is plain and 1e21 has an exponent,
// 0.000001 is plain and 1e-7 has an exponent without a padding zero.
TEST(JSONTextTest, NumbersAsGoPrintsFloat64) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {{0, "0"},
               {1, "1"},
               {0.5, "0.5"},
               {-2.25, "-2.25"},
               {1e20, "100000000000000000000"},
               {1e21, "1e+21"},
               {1e-7, "1e-7"},
               {0.000001, "0.000001"},
               {1.5e300, "1.5e+300"}};
  for (const auto& c : cases) {
    // Needs a fresh string for each case, because the helper appends and does not clear.
    std::string out;
    AppendJSONNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
}  // namespace host
