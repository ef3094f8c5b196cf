// The Arrow encoder is checked end to end by testing/arrow-check (an independent reader). These
// tests pin what that reader cannot see.
#include "host/data/arrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace host {
namespace {

int32_t I32At(const std::string& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// The body of the one record batch: it ends at the end-of-stream marker before the footer.
std::string Body(const std::string& file, size_t body_length) {
  const size_t footer_at = file.size() - 10 - static_cast<size_t>(I32At(file, file.size() - 10));
  const size_t eos_at = footer_at - 8;
  return file.substr(eos_at - body_length, body_length);
}

TEST(MarshalArrowTest, BodyBytesOfASmallFrame) {
  Frame f;
  f.fields.push_back(Field::Time(
      "time", {base::Instant{0, 1}, base::Instant{-1, 0}, base::Instant::YearOneZero()}));
  f.fields.push_back(Field::Float("value", {1.5, std::nullopt, 3.25}));
  f.fields.push_back(Field::String("line", {"a", "", "h\xC3\xA9llo"}));
  const std::string body = Body(MarshalArrow(f), 80);

  int64_t ns[3];
  std::memcpy(ns, body.data(), 24);
  EXPECT_EQ(ns[0], 1);
  EXPECT_EQ(ns[1], -1000000000);
  // The year-1 instant: seconds times 1e9 wrapped to 64 bits, as Go's UnixNano gives it.
  EXPECT_EQ(ns[2], static_cast<int64_t>(static_cast<uint64_t>(-62135596800LL) * 1000000000ULL));
  EXPECT_EQ(ns[2], -6795364578871345152LL);

  EXPECT_EQ(body.substr(24, 8), std::string("\x05\0\0\0\0\0\0\0", 8));  // validity, padded
  double v[3];
  std::memcpy(v, body.data() + 32, 24);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 0.0);  // under the null
  EXPECT_EQ(v[2], 3.25);
  int32_t offsets[4];
  std::memcpy(offsets, body.data() + 56, 16);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 1);
  EXPECT_EQ(offsets[2], 1);
  EXPECT_EQ(offsets[3], 7);
  EXPECT_EQ(body.substr(72), std::string("ah\xC3\xA9llo\0", 8));
}

TEST(MarshalArrowTest, ChecksLimits) {
  Frame f;
  EXPECT_TRUE(CheckArrowLimits(f).ok());
  f.fields.push_back(Field::String("s", {"a", std::string(1000, 'b')}));
  f.fields.push_back(Field::Float("v", {1, std::nullopt}));
  EXPECT_TRUE(CheckArrowLimits(f).ok());
}

TEST(MarshalArrowTest, ShortColumnsAreReadWithinBounds) {
  // Columns shorter than the first field break the model's contract; the encoder must still
  // stay inside them (the sanitizer run checks) and write a complete file.
  Frame f;
  f.fields.push_back(Field::Time("time", {base::Instant{1, 0}, base::Instant{2, 0}}));
  f.fields.push_back(Field::Float("value", {1.0}));
  f.fields.push_back(Field::String("line", {}));
  EXPECT_EQ(CheckArrowLimits(f).ToString(),
            "frame has different field lengths, field 0 is len 2 but field 1 is len 1");
  const std::string file = MarshalArrow(f);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(file.substr(0, 6), "ARROW1");
  EXPECT_EQ(file.substr(file.size() - 6), "ARROW1");
}

}  // namespace
}  // namespace host
