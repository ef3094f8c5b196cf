#include "pkg/frames/log_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

std::vector<std::pair<std::string, std::string>> CellsOf(LogRow row) {
  std::vector<std::pair<std::string, std::string>> out;
  for (LogRow::Cell c : row) out.emplace_back(c.name, c.text);
  return out;
}

TEST(LogRowsTest, MissingCellReadsAsEmptyAndEmptyRowIsKept) {
  LogRows rows = LogRows::FromPairs({{{"a", "1"}, {"b", ""}}, {}, {{"b", "x"}}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Get("a"), "1");
  EXPECT_TRUE(rows[0].Has("b"));  // present with an empty text
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[1].Get("a"), "");
  EXPECT_FALSE(rows[1].Has("a"));
  EXPECT_EQ(rows[2].Get("a"), "");
  EXPECT_EQ(rows[2].Get("nope"), "");  // a name no row holds
  EXPECT_EQ(rows.column_count(), 2u);  // names are shared between rows
  EXPECT_EQ(rows.cell_count(), 3u);
}

TEST(LogRowsTest, KeySetTwiceKeepsFirstPositionAndLastText) {
  LogRows rows;
  rows.StartRow();
  rows.AddCell("a", "1");
  rows.AddCell("b", "2");
  rows.AddCell("a", "3");
  rows.StartRow();
  rows.AddCell("a", "4");  // same key in the next row is a new cell
  EXPECT_THAT(CellsOf(rows[0]), ElementsAre(Pair("a", "3"), Pair("b", "2")));
  EXPECT_THAT(CellsOf(rows[1]), ElementsAre(Pair("a", "4")));
}

TEST(LogRowsTest, CopiedTextsOutliveTheirSource) {
  LogRows rows;
  {
    std::string key = "message";
    std::string text(1000, 'x');  // a long text, also beyond the small-chunk size
    std::string big(100000, 'y');
    rows.AddCell(key, text);  // no StartRow: the first cell starts a row
    rows.AddCell("big", big);
    key.assign("overwritten");
    text.assign("gone");
  }
  EXPECT_EQ(rows[0].Get("message"), std::string(1000, 'x'));
  EXPECT_EQ(rows[0].Get("big").size(), 100000u);
}

TEST(LogRowsTest, BorrowedTextsPointIntoKeptBuffers) {
  LogRows rows;
  auto body = std::make_shared<std::string>("{\"level\":\"info\"}");
  rows.KeepAlive(body);
  std::string_view view = std::string_view(*body).substr(10, 4);
  std::string_view kept = rows.Keep("short");
  rows.StartRow();
  rows.AddCellBorrowed("level", view);
  rows.AddCellBorrowed("k", kept);
  body.reset();  // the rows still hold it
  LogRows moved = std::move(rows);
  EXPECT_EQ(moved[0].Get("level"), "info");
  EXPECT_EQ(moved[0].Get("k"), "short");
  EXPECT_EQ(moved[0].Get("level").data(), view.data());  // no copy was made
}

TEST(LogRowsTest, CloneSharesNothing) {
  auto clone = [] {
    LogRows rows = LogRows::FromPairs({{{"a", "1"}}, {{"b", "2"}, {"a", "3"}}});
    return rows.Clone();  // the original dies here
  }();
  ASSERT_EQ(clone.size(), 2u);
  EXPECT_THAT(CellsOf(clone[1]), ElementsAre(Pair("b", "2"), Pair("a", "3")));
}

TEST(LogRowsTest, PermuteReordersRowsAndLaterCellsStartANewRow) {
  LogRows rows = LogRows::FromPairs({{{"t", "1"}}, {{"t", "2"}}, {{"t", "3"}}});
  rows.Permute({2, 0, 1});
  rows.AddCell("t", "4");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Get("t"), "3");
  EXPECT_EQ(rows[1].Get("t"), "1");
  EXPECT_EQ(rows[2].Get("t"), "2");
  EXPECT_EQ(rows[3].Get("t"), "4");
}

TEST(LogRowsTest, GatherColumnsFillsAbsentCellsAndRepeatedColumns) {
  LogRows rows = LogRows::FromPairs({{{"a", "1"}, {"b", "x"}}, {{"b", "y"}}, {}});
  ColumnId a = *rows.FindColumn("a");
  ColumnId b = *rows.FindColumn("b");
  auto cols = rows.GatherColumns({b, a, b});
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_THAT(cols[0], ElementsAre("x", "y", ""));
  EXPECT_THAT(cols[1], ElementsAre("1", "", ""));
  EXPECT_THAT(cols[2], ElementsAre("x", "y", ""));
}

}  // namespace
}  // namespace plugin
