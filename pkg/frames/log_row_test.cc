#include "pkg/frames/log_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Each row is built after the one before it, whose keys the next row is first checked
// against position by position: any order of keys must still give every cell its own column.
TEST(LogRowsTest, CellsKeepTheirColumnsWhateverTheKeysOfTheRowBefore) {
  using Row = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::vector<Row> want;
  } cases[] = {
      {"same keys, same order",
       {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}},
       {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}}},
      {"keys swapped",
       {{{"a", "1"}, {"b", "2"}}, {{"b", "3"}, {"a", "4"}}},
       {{{"a", "1"}, {"b", "2"}}, {{"b", "3"}, {"a", "4"}}}},
      {"same length, other name",
       {{{"ab", "1"}}, {{"ba", "2"}}, {{"ab", "3"}}},
       {{{"ab", "1"}}, {{"ba", "2"}}, {{"ab", "3"}}}},
      {"a name and its prefix",
       {{{"abc", "1"}}, {{"ab", "2"}}, {{"abcd", "3"}}},
       {{{"abc", "1"}}, {{"ab", "2"}}, {{"abcd", "3"}}}},
      {"empty name",
       {{{"", "1"}, {"a", "2"}}, {{"a", "3"}, {"", "4"}}, {{"", "5"}}},
       {{{"", "1"}, {"a", "2"}}, {{"a", "3"}, {"", "4"}}, {{"", "5"}}}},
      {"repeated key, then a new key at its position",
       {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, {{"a", "4"}, {"b", "5"}, {"c", "6"}}},
       {{{"a", "3"}, {"b", "2"}}, {{"a", "4"}, {"b", "5"}, {"c", "6"}}}},
      {"new key, then the repeated one at its position",
       {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"a", "4"}, {"b", "5"}, {"a", "6"}}},
       {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"a", "6"}, {"b", "5"}}}},
      {"shorter, empty and longer rows",
       {{{"a", "1"}, {"b", "2"}, {"c", "3"}},
        {{"a", "4"}},
        {},
        {{"a", "5"}, {"c", "6"}, {"d", "7"}, {"b", "8"}}},
       {{{"a", "1"}, {"b", "2"}, {"c", "3"}},
        {{"a", "4"}},
        {},
        {{"a", "5"}, {"c", "6"}, {"d", "7"}, {"b", "8"}}}},
  };
  for (const auto& c : cases) {
    LogRows rows;
    for (const Row& row : c.rows) {
      rows.StartRow();
      for (const auto& [key, text] : row) rows.AddCell(key, text);
    }
    ASSERT_EQ(rows.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      Row got;
      for (LogRow::Cell cell : rows[i]) {
        got.emplace_back(cell.name, cell.text);
        EXPECT_EQ(rows.FindColumn(cell.name), cell.column) << c.name << " row " << i;
      }
      EXPECT_EQ(got, c.want[i]) << c.name << " row " << i;
    }
  }
}

TEST(LogRowsTest, KeptBufferLivesAsLongAsTheRows) {
  auto body = std::make_shared<std::string>("{\"level\":\"info\"}");
  std::weak_ptr<std::string> watch = body;
  {
    LogRows rows;
    rows.KeepAlive(std::move(body));
    rows.AddCellBorrowed("level", std::string_view(*watch.lock()).substr(10, 4));
    LogRows moved = std::move(rows);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(moved[0].Get("level"), "info");
  }
  EXPECT_TRUE(watch.expired());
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

// Cells hold sizes below 4 GiB inline; a larger borrowed text (its bytes are never read here)
// must keep its whole size and place, also when set again in its row and next to small texts.
TEST(LogRowsTest, TextsOfFourGiBAndMoreKeepTheirSize) {
  static const char kBytes[] = "0123456789";
  struct Case {
    size_t size;
  } cases[] = {
      {(size_t{1} << 32) - 2}, {(size_t{1} << 32) - 1}, {size_t{1} << 32}, {size_t{5} << 32}};
  for (const auto& c : cases) {
    std::string_view text(kBytes, c.size);
    LogRows rows;
    rows.StartRow();
    rows.AddCellBorrowed("big", std::string_view(kBytes, 3));
    rows.AddCellBorrowed("small", std::string_view(kBytes, 2));
    rows.AddCellBorrowed("big", text);
    rows.StartRow();
    rows.AddCellBorrowed("big", text);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Get("big").size(), c.size) << c.size;
      EXPECT_EQ(rows[i].Get("big").data(), kBytes) << c.size;
    }
    EXPECT_EQ(rows[0].Get("small"), "01");
  }
}

// Cells are added into room made ahead; rows moved away take their cells with them, and the
// object left behind starts over empty.
TEST(LogRowsTest, MovedFromRowsStartOverAndRoomGrows) {
  LogRows rows;
  rows.Reserve(1, 1);
  for (int i = 0; i < 3000; ++i) {  // past the room reserved and past the first growth
    rows.StartRow();
    rows.AddCellBorrowed("n", rows.Keep(std::to_string(i)));
  }
  LogRows moved = std::move(rows);
  ASSERT_EQ(moved.size(), 3000u);
  EXPECT_EQ(moved.cell_count(), 3000u);
  EXPECT_EQ(moved[2999].Get("n"), "2999");
  EXPECT_EQ(rows.cell_count(), 0u);  // (left valid and empty by the move)
  rows.StartRow();                   // built on again
  rows.AddCell("a", "1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.cell_count(), 1u);
  EXPECT_EQ(rows[0].Get("a"), "1");
  EXPECT_EQ(moved[0].Get("n"), "0");
}

// Rows left behind by a move are built on from scratch: what they add lands neither in the
// arena of the rows they moved to nor in memory those rows gave back.
TEST(LogRowsTest, MovedFromRowsShareNothingWithTheRowsTheyMovedTo) {
  struct Case {
    const char* name;
    bool start_row;         // the moved-from rows start a row before adding
    bool moved_rows_gone;   // the rows moved to end (and the pools let go) first
  };
  for (const Case& c : {Case{"a row started", true, false}, Case{"no row started", false, false},
                        Case{"the rows moved to are gone", true, true}}) {
    SCOPED_TRACE(c.name);
    LogRows rows;
    rows.StartRow();
    rows.AddCell("k", "v");
    auto moved = std::make_unique<LogRows>(std::move(rows));
    if (c.moved_rows_gone) {
      moved.reset();
      LogRows::ReleasePools();
    }
    if (c.start_row) rows.StartRow();
    rows.AddCell("k", "one");
    if (moved != nullptr) {
      moved->AddCell("k", "two");
      ASSERT_EQ(moved->size(), 1u);
      EXPECT_EQ((*moved)[0].Get("k"), "two");
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Get("k"), "one");
  }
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

// Rows whose keys change order, go missing or come new, read in slices into reused buffers,
// straight from the rows or from copies of them (taken while the rows still grow and their
// cells move to new room, and of reordered rows, whose cells are no longer in row order): every
// gathered text is the row's own.
TEST(LogRowsTest, GatherColumnsFollowsRowsOfChangingShape) {
  const std::vector<std::vector<std::string>> shapes = {
      {"a", "b", "c"},      {"a", "b", "c"}, {"c", "a", "b"}, {"a", "c"}, {},
      {"d", "a", "b", "c"}, {"b"},           {"a", "b", "c"}};
  auto add_rows = [&](LogRows& rows, int from, int to) {
    for (int i = from; i < to; ++i) {
      rows.StartRow();
      for (const std::string& key : shapes[static_cast<size_t>(i) % shapes.size()]) {
        rows.AddCell(key, key + std::to_string(i));
      }
    }
  };
  constexpr size_t kSlice = 7;
  enum Way { kStraight, kCopyWhileGrowing, kCopyOfReordered };
  for (Way way : {kStraight, kCopyWhileGrowing, kCopyOfReordered}) {
    LogRows::ReleasePools();  // room for few rows at first: the storage moves as rows come
    LogRows rows;
    add_rows(rows, 0, 40);
    // Copies of every slice, each taken before 1,000 more rows come in (the cells move to new
    // room several times meanwhile).
    std::vector<LogRows::RowsCopy> copies;
    if (way == kCopyWhileGrowing) {
      for (size_t first = 0; first < 40; first += kSlice) {
        copies.emplace_back();
        rows.CopyRows(first, std::min<size_t>(kSlice, 40 - first), &copies.back());
        add_rows(rows, static_cast<int>(rows.size()), static_cast<int>(rows.size()) + 1000);
      }
    }
    if (way == kCopyOfReordered) {
      std::vector<uint32_t> order(rows.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = (i * 17) % 40;  // 17 and 40: coprime
      rows.Permute(order);
    }
    const std::vector<ColumnId> columns = {*rows.FindColumn("c"), *rows.FindColumn("a"),
                                           *rows.FindColumn("d"), *rows.FindColumn("a")};
    std::vector<std::vector<std::string_view>> slice;
    for (size_t first = 0, n = 0; first < 40; first += kSlice, ++n) {
      const size_t count = std::min<size_t>(kSlice, 40 - first);
      if (way == kStraight) {
        rows.GatherColumns(columns, first, count, &slice);
      } else if (way == kCopyWhileGrowing) {
        LogRows::GatherColumns(copies[n], columns, &slice);
      } else {
        LogRows::RowsCopy copy;
        rows.CopyRows(first, count, &copy);
        ASSERT_EQ(copy.size(), count);
        LogRows::GatherColumns(copy, columns, &slice);
      }
      ASSERT_EQ(slice.size(), columns.size());
      for (size_t k = 0; k < columns.size(); ++k) {
        ASSERT_EQ(slice[k].size(), count);
        for (size_t r = 0; r < count; ++r) {
          EXPECT_EQ(slice[k][r], rows[first + r].Get(columns[k]))
              << "way " << way << " row " << first + r << " k " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace plugin
