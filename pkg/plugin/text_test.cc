/*
 * Compares the output of the trimming, instant and duration helpers with literal texts. The
 * trimming and duration tests walk a table and stream the input into the failure message, so a
 * failing row can be told from the others.
 */
#include "pkg/plugin/text.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

TEST(TextTest, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85x\xC2\xA0", "x"},
      {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is no white space
      {"\xA0x\xA0", "\xA0x\xA0"},          // stray bytes are kept
      {"x\xC2", "x\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TextTest, FormatRFC3339DropsTrailingFractionZeros) {
  EXPECT_EQ(FormatRFC3339({0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339({1700000000, 123000000}), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(FormatRFC3339({1700000000, 1}), "2023-11-14T22:13:20.000000001Z");
  // The nanosecond part counts forward even before the epoch: -1 s plus 0.5 s is half a second
  // before midnight, hence 59.5.
  EXPECT_EQ(FormatRFC3339({-1, 500000000}), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(FormatRFC3339(base::Instant::YearOneZero()), "0001-01-01T00:00:00Z");
}

TEST(TextTest, FormatDurationFollowsTheDurationNotation) {
  // INT64_MIN is in the table because its magnitude does not fit int64_t, so negating it before
  // printing would overflow.
  struct Case {
    int64_t nanos;
    std::string_view want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1500, "1.5\xC2\xB5s"},
      {1500000, "1.5ms"},
      {1000000, "1ms"},
      {1500000000, "1.5s"},
      {60000000000, "1m0s"},
      {5400000000000, "1h30m0s"},
      {-2000000000, "-2s"},
      {3723004000000, "1h2m3.004s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.nanos), c.want) << c.nanos;
}

}  // namespace
}  // namespace plugin
