#include "base/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace base {
namespace {

// Every length up to past the word-wise ranges, with the byte that differs (or is looked for)
// at every position, checked against the plain byte loop. Each text is an allocation of exactly
// its length, so that a read past it shows under AddressSanitizer.
TEST(ByteScanTest, AgreesWithAByteLoopAtEveryLengthAndPosition) {
  for (size_t n = 0; n <= 140; ++n) {
    const std::string base_text(n, 'k');
    for (size_t at = 0; at <= n; ++at) {  // at == n: no difference, nothing found
      std::string a = base_text, b = base_text;
      if (at < n) b[at] = '\\';
      auto* pa = new char[n == 0 ? 1 : n];
      auto* pb = new char[n == 0 ? 1 : n];
      std::memcpy(pa, a.data(), n);
      std::memcpy(pb, b.data(), n);
      EXPECT_EQ(SameBytes(pa, pb, n), a == b) << "n " << n << " at " << at;
      EXPECT_EQ(HasByte(pb, n, '\\'), b.find('\\') != std::string::npos)
          << "n " << n << " at " << at;
      delete[] pa;
      delete[] pb;
    }
  }
}

TEST(ByteScanTest, FindEitherByteGivesTheFirstOfTheTwo) {
  struct Case {
    std::string text;  // padded below
    size_t want;
  } cases[] = {
      {"\"", 0},
      {"abc\"def", 3},
      {"abc\\\"", 3},
      {"abcdefgh\"", 8},
      {"abcdefghijklmno\\x\"", 15},
      {"\"\\", 0},
      // A byte 0x80 or above, or one just below a match, flags nothing of its own.
      {"\x80\xff\x21\x5b\x5d\x22", 5},
      {std::string(70, 'z') + "\\", 70},
  };
  for (const Case& c : cases) {
    const std::string padded = c.text + std::string(16, '\0');
    EXPECT_EQ(FindEitherByte(padded.data(), '"', '\\'), c.want) << c.text;
  }
}

}  // namespace
}  // namespace base
