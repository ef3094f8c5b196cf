#include "host/data/string_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace host {
namespace {

using ::testing::ElementsAre;

TEST(StringColumnTest, CellsKeepTheirTextsAndBoundaries) {
  StringColumn col{"GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3)};
  col.emplace_back();
  col.push_back(std::string(300, 'x'));
  EXPECT_THAT(col, ElementsAre("GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3), "",
                               std::string(300, 'x')));
  EXPECT_EQ(col.byte_size(), 3u + 6 + 3 + 300);
  EXPECT_EQ(col.ends()[col.size() - 1], col.byte_size());
  EXPECT_EQ(col, (StringColumn{"GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3), "",
                               std::string(300, 'x')}));
  EXPECT_NE(col, (StringColumn{"GE", "T"}));  // same bytes, other boundaries
}

// Views into the column's own bytes stay what they were while the column grows under them.
TEST(StringColumnTest, AppendingOrSettingItsOwnCells) {
  StringColumn col{"first", "second"};
  for (int i = 0; i < 100; ++i) col.push_back(col[static_cast<size_t>(i)]);
  EXPECT_EQ(col.size(), 102u);
  EXPECT_EQ(col[100], "first");
  EXPECT_EQ(col[101], "second");

  col.set_back(col.back());
  EXPECT_EQ(col.back(), "second");
  col.set_back(col[0]);
  EXPECT_EQ(col.back(), "first");
  col.set_back("a much longer last cell than before");
  EXPECT_EQ(col.back(), "a much longer last cell than before");
  EXPECT_EQ(col[100], "first");

  StringColumn one{"x"};
  one.set_back("");
  EXPECT_THAT(one, ElementsAre(""));
  EXPECT_EQ(one.byte_size(), 0u);
}

}  // namespace
}  // namespace host
