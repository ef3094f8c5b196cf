/*
 * Checks StringColumn's cell boundaries and byte counts as cells are appended singly and in bulk,
 * then what happens when the text handed in is a view of the column itself.
 */
#include "host/data/string_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace host {
namespace {

using ::testing::ElementsAre;

TEST(StringColumnTest, CellsKeepTheirTextsAndBoundaries) {
  // The length is given for the last cell because a plain literal would end at its zero byte.
  StringColumn col{"GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3)};
  col.emplace_back();
  col.push_back(std::string(300, 'x'));
  EXPECT_THAT(col, ElementsAre("GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3), "",
                               std::string(300, 'x')));
  // The accented text takes 6 bytes, as its é is two bytes long; the two empty cells add none.
  EXPECT_EQ(col.byte_size(), 3u + 6 + 3 + 300);
  EXPECT_EQ(col.ends()[col.size() - 1], col.byte_size());
  EXPECT_EQ(col, (StringColumn{"GET", "", "h\xC3\xA9llo", std::string_view("a\0b", 3), "",
                               std::string(300, 'x')}));
  EXPECT_NE(col, (StringColumn{"GE", "T"}));  // same bytes, other boundaries

  // A whole list at once, onto cells already there, many times over (the buffers grow).
  StringColumn bulk{"GET"};
  const std::vector<std::string_view> more = {"", "h\xC3\xA9llo", std::string_view("a\0b", 3), ""};
  for (int i = 0; i < 200; ++i) bulk.append(more);
  bulk.append({});
  ASSERT_EQ(bulk.size(), 1u + 200 * more.size());
  EXPECT_EQ(bulk[0], "GET");
  // Cell 0 is "GET", so cell i matches entry (i - 1) mod 4 of the list. Each round adds 0 + 6 + 3
  // + 0 = 9 bytes, the figure used below.
  for (size_t i = 1; i < bulk.size(); ++i) EXPECT_EQ(bulk[i], more[(i - 1) % more.size()]) << i;
  EXPECT_EQ(bulk.byte_size(), 3u + 200 * 9);
}

// Views into the column's own bytes stay what they were while the column grows under them.
TEST(StringColumnTest, AppendingOrSettingItsOwnCells) {
  StringColumn col{"first", "second"};
  // Cell i + 2 copies cell i, so even cells read "first" and odd ones "second", up to cells 100
  // and 101.
  for (int i = 0; i < 100; ++i) col.push_back(col[static_cast<size_t>(i)]);
  EXPECT_EQ(col.size(), 102u);
  EXPECT_EQ(col[100], "first");
  EXPECT_EQ(col[101], "second");

  col.append({col[0], "new", col[1]});
  EXPECT_THAT(std::vector<std::string_view>(col.begin() + 102, col.end()),
              ElementsAre("first", "new", "second"));
  // The new text is a view of the very bytes being cut off, so set_back has to copy it before it
  // shrinks the buffer.
  col.set_back(col.back());
  EXPECT_EQ(col.back(), "second");
  col.set_back(col[0]);
  EXPECT_EQ(col.back(), "first");
  col.set_back("a much longer last cell than before");
  EXPECT_EQ(col.back(), "a much longer last cell than before");
  EXPECT_EQ(col[100], "first");
  EXPECT_EQ(col[102], "first");

  StringColumn one{"x"};
  // With a single cell there is no earlier end offset to cut back to, so the buffer is cut to
  // zero.
  one.set_back("");
  EXPECT_THAT(one, ElementsAre(""));
  EXPECT_EQ(one.byte_size(), 0u);
}

}  // namespace
}  // namespace host
