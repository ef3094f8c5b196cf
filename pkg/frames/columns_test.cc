/*
 * Checks the cell readers and column tests from the bottom up: trimming of white space, the number
 * grammar, single cells, then whole columns and the split of the first row's columns into numbers
 * and text. Most tests walk a table of inputs and add the failing entry to the message, so a new
 * rule usually needs just a new table row. Number results are compared by bit pattern where the
 * sign of zero or a NaN matters. The tests share constants and one comparison helper but no
 * mutable state, so they may run in any order.
 */
#include "pkg/frames/columns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace plugin {
namespace {

using ::testing::ElementsAre;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// This is 2^-1074, the step between neighbouring subnormals, so the underflow cases can write
// their results as multiples of it.
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();

// Same double bit for bit (so -0 differs from 0), any NaN equal to any NaN.
bool SameDouble(double a, double b) {
  // NaN has to be settled before the bytes are compared, because two NaNs may differ in sign or
  // payload bits.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceOnly) {
  // The list mixes characters of one, two and three bytes in UTF-8. U+2000, U+2005 and U+200A
  // stand for the start, middle and end of a range.
  const std::vector<std::string> spaces = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const std::string& s : spaces) {
    // Two copies in front show that trimming repeats until no space is left, and the blank inside
    // "a b" must survive. The message gives the byte size because the character itself would not
    // be visible.
    EXPECT_EQ(trimSpace(s + s + "a b" + s), "a b") << "space bytes of size " << s.size();
  }
  struct Case {
    std::string in;
    std::string want;
  };
  // Trimming must match whole characters. For "\xC2x\x85" the front test sees C2 followed by 'x',
  // and the back test tries the last two and three bytes, neither of which forms a space.
  const Case kept[] = {
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is no white space
      {"\u180Ex", "\u180Ex"},              // nor is the Mongolian vowel separator
      {"\xC2x\x85", "\xC2x\x85"},          // halves of U+0085 around a letter
      {"x\xE2\x80", "x\xE2\x80"},          // a cut-off U+2000
      {"\xA0x", "\xA0x"},                  // a lone continuation byte
      {"", ""},
      {" \u3000 ", ""},
  };
  for (const Case& c : kept) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(ParseNumberTextTest, Numbers) {
  struct Case {
    const char* text;
    double want;
  };
  // Worked values: "0X.8P+1" is 0.5 * 2 = 1, and in "0x1ep0" the e is a hexadecimal digit, giving
  // 30. 9007199254740993 is 2^53 + 1, midway between two doubles, and goes down to 2^53, whose
  // mantissa is even; 9007199254740995 is 2^53 + 3 and goes up to 2^53 + 4 for the same reason.
  const Case cases[] = {
      {"42", 42},
      {"-2.5e2", -250},
      {"+1", 1},
      {"1.", 1},
      {".5", 0.5},
      {"+.5E-3", 0.0005},
      {"-0", -0.0},
      {"0x1p4", 16},
      {"0X.8P+1", 1},
      {"-0x1.8p1", -3},
      {"0x1ep0", 30},
      {"2_5", 25},
      {"1_000.000_1", 1000.0001},
      {"1e1_0", 1e10},
      {"0x_1p4", 16},
      {"0x1_0p0", 16},
      {"NaN", kNaN},
      {"nan", kNaN},
      {"inf", kInf},
      {"+Inf", kInf},
      {"-Infinity", -kInf},
      {"INFINITY", kInf},
      // Nearest double, ties to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      // Too small: zero or a subnormal, still a number.
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"4.9e-324", kMinSub},
      {"0x1p-1074", kMinSub},
      {"0x1p-1075", 0},                // exactly half the smallest subnormal: to even (0)
      {"0x1.8p-1074", 2 * kMinSub},    // 1.5 of it: to even (2)
      {"0x3p-1076", kMinSub},          // 0.75 of it: nearest
      {"0x1.000000000000080p0", 1.0},  // tie below 1+ulp: to even (1)
  };
  for (const Case& c : cases) {
    std::optional<double> got = parseNumberText(c.text);
    // The assertion ends the test on an empty result, so the dereference below always has a value.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_TRUE(SameDouble(*got, c.want)) << c.text << " gave " << *got;
  }
  // A literal longer than any buffer a reader might keep on the stack.
  std::string tiny = "0." + std::string(300, '0') + "1";
  ASSERT_TRUE(parseNumberText(tiny).has_value());
  EXPECT_EQ(*parseNumberText(tiny), 1e-301);
  std::string long_digits(400, '1');
  // The 400 digits alone would exceed the largest double, so the exponent must be applied before
  // rounding: 400 ones times 10^-399 is 1.11..., the nearest double to 10/9.
  EXPECT_EQ(parseNumberText(long_digits + "e-399"), 10.0 / 9);
}

// Short plain decimals take a shorter way than other literals; both must give the nearest double.
TEST(ParseNumberTextTest, ShortDecimalsReadAsStrtod) {
  // A fixed seed gives the same texts on every run. It must not be zero, since the shifts and xors
  // below would then yield zero forever.
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // The short way takes at most 15 digits in all, so the first two texts fall on either side of
  // its limit.
  std::vector<std::string> texts = {"123456789012345",
                                    "1234567890123456",
                                    "0.000000000000001",
                                    "9.99999999999999",
                                    "-.5",
                                    "+0.0",
                                    "-0.0",
                                    "000000000000000.5"};
  for (int i = 0; i < 20000; ++i) {
    std::string t = next() % 4 == 0 ? "-" : "";
    // Lengths run from 1 to 17: up to 15 digits use the short way, 16 and 17 the full reader.
    const size_t digits = 1 + next() % 17;
    // With 3 digits this gives 0 to 4: 0 puts the point in front, 1 and 2 put it inside, and 3 and
    // 4 are never reached by the loop.
    const size_t point = next() % (digits + 2);  // past the digits: no point
    for (size_t d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + next() % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::optional<double> got = parseNumberText(t);
    ASSERT_TRUE(got.has_value()) << t;
    // strtod follows the process's locale for the decimal point. A program starts in the "C"
    // locale, where that is '.', so the reference holds unless something changes the locale first.
    EXPECT_TRUE(SameDouble(*got, std::strtod(t.c_str(), nullptr))) << t << " gave " << *got;
  }
}

TEST(ParseNumberTextTest, NoNumbers) {
  // An underscore needs a digit of the literal's own base on both sides, or the 0x prefix before
  // it: "1e_5" fails because e is no decimal digit, and "0x1_p4" because p is no hexadecimal one.
  // "null" is refused here too, since only the cell-level callers treat it as empty.
  const char* cases[] = {
      "1e400",     "-1e400", "0x1p1024", "1.7976931348623159e308",  // beyond the largest double
      "0x10",      "0x1.8",  "0x",       "0xp1",
      "0x.p1",     "0x1p",  // hexadecimal forms
      "1__0",      "_1",     "1_",       "1_.5",
      "1._5",      "1_e5",   "1e_5",     "1e+_5",
      "0_x1p4",    "0x1_p4", "0x__1p4",  "in_f",  // underscores
      "+nan",      "-nan",   "nan1",     "infinit",
      "infinityy",  // words
      "",          ".",      "e5",       "1e",
      "1e+",       "1.2.3",  "++1",      "1e5.5",
      "12abc",     "NULL",   "null",     " 1",
      "1 ",        "1,5",    "\u0661",   "0b101",
      "0o7",       "1e1.0"};
  for (const char* c : cases) EXPECT_EQ(parseNumberText(c), std::nullopt) << c;
}

TEST(ParseOptionalFloatTest, TrimsAndTreatsEmptyCellsAsNull) {
  EXPECT_EQ(parseOptionalFloat(""), std::nullopt);
  EXPECT_EQ(parseOptionalFloat("   "), std::nullopt);
  EXPECT_EQ(parseOptionalFloat("null"), std::nullopt);
  EXPECT_EQ(parseOptionalFloat(" null\t"), std::nullopt);
  // Unreadable text gives the same result as an empty cell, so a caller that must tell them apart
  // has to test for emptiness itself, as the column scan does.
  EXPECT_EQ(parseOptionalFloat("abc"), std::nullopt);
  EXPECT_EQ(parseOptionalFloat("1e400"), std::nullopt);
  EXPECT_EQ(parseOptionalFloat(" 3.25 "), 3.25);
  EXPECT_EQ(parseOptionalFloat("\u00A042\u3000"), 42);
}

TEST(ColumnNamesTest, ReservedAndHidden) {
  for (const char* n : {"time", "time_sec", "timestamp", "_timestamp_"}) {
    EXPECT_TRUE(isTimeColumnName(n)) << n;
  }
  for (const char* n : {"Time", "TIME", "time ", "__time__", "date", ""}) {
    EXPECT_FALSE(isTimeColumnName(n)) << n;
  }
  EXPECT_TRUE(isHiddenColumn("__source__"));
  EXPECT_FALSE(isHiddenColumn("__Source__"));
}

TEST(IsNumericColumnTest, EmptyCellsAreSkippedButOneNumberIsNeeded) {
  // Rows may lack a column, and the missing cell reads as "". Column n therefore yields 1, null
  // and empty, which is numeric thanks to its one number.
  LogRows rows = LogRows::FromPairs({
      {{"n", " 1 "}, {"e", ""}, {"bad", "1"}, {"upper", "NULL"}, {"only_later", ""}},
      {{"n", "null"}, {"e", "null"}, {"bad", "12abc"}, {"upper", "2"}},
      {{"e", "  "}, {"bad", "3"}, {"only_later", "5"}},
  });
  EXPECT_TRUE(isNumericColumn(rows, "n"));
  EXPECT_FALSE(isNumericColumn(rows, "e"));      // only empty cells
  EXPECT_FALSE(isNumericColumn(rows, "bad"));    // one cell is no number
  EXPECT_FALSE(isNumericColumn(rows, "upper"));  // "NULL" is ordinary text
  EXPECT_TRUE(isNumericColumn(rows, "only_later"));
  // An unknown name is read as a column of empty cells, so it fails for want of a number, just
  // like e.
  EXPECT_FALSE(isNumericColumn(rows, "absent"));
  EXPECT_FALSE(isNumericColumn(LogRows(), "n"));
}

TEST(IsTimestampColumnTest, EveryNonEmptyCellMustRead) {
  // Column a mixes a date text with epoch digits, which is allowed because each cell is read on
  // its own.
  LogRows rows = LogRows::FromPairs({
      {{"a", "2024-01-01T00:00:00Z"}, {"b", ""}, {"c", "1700000000"}, {"d", "1.7e+09"}},
      {{"a", " null "}, {"b", "null"}, {"c", "yesterday"}, {"d", "1700000000"}},
      {{"a", "1700000000000"}},
  });
  EXPECT_TRUE(isTimestampColumn(rows, "a"));
  EXPECT_FALSE(isTimestampColumn(rows, "b"));  // nothing to read
  EXPECT_FALSE(isTimestampColumn(rows, "c"));  // one unreadable cell
  EXPECT_FALSE(isTimestampColumn(rows, "d"));  // exponent notation is no timestamp
}

TEST(InferColumnsTest, SplitsTheFirstRowsColumns) {
  struct Case {
    const char* name;
    LogRows rows;
    std::string exclude;
    std::vector<std::string> numeric;
    std::vector<std::string> text;
  };
  // In the byte order case, 'Z' (0x5A) sorts before '_' (0x5F) and 'a' (0x61), "a10" before "a9"
  // because '1' is below '9', and the accented letter last because its first UTF-8 byte is 0xC3.
  Case cases[] = {
      {"no rows", LogRows(), "", {}, {}},
      {"empty first row", LogRows::FromPairs({{}, {{"a", "1"}}}), "", {}, {}},
      {"later columns are in neither list",
       LogRows::FromPairs({{{"a", "1"}}, {{"a", "2"}, {"b", "3"}, {"c", "x"}}}),
       "",
       {"a"},
       {}},
      {"empty or null everywhere is text, a number then gaps is numeric",
       LogRows::FromPairs({{{"empty", ""}, {"nulls", "null"}, {"gaps", "7"}},
                           {{"empty", " "}, {"nulls", "null"}, {"gaps", "null"}},
                           {{"gaps", ""}}}),
       "",
       {"gaps"},
       {"empty", "nulls"}},
      {"one bad cell anywhere makes text",
       LogRows::FromPairs({{{"x", "1"}, {"y", "0x1p4"}}, {{"x", "2"}, {"y", "0x10"}}}),
       "",
       {"x"},
       {"y"}},
      {"reserved and hidden names are in neither list, Time is not reserved",
       LogRows::FromPairs({{{"time", "1"},
                            {"time_sec", "2"},
                            {"timestamp", "x"},
                            {"_timestamp_", "4"},
                            {"__source__", "5"},
                            {"Time", "6"}}}),
       "",
       {"Time"},
       {}},
      {"excluded name is skipped",
       LogRows::FromPairs({{{"host", "a"}, {"cnt", "1"}, {"avg", "2"}}}),
       "cnt",
       {"avg"},
       {"host"}},
      {"an empty excluded name drops the column named by the empty text",
       LogRows::FromPairs({{{"", "1"}, {"level", ""}}}),
       "",
       {},
       {"level"}},
      {"byte order",
       LogRows::FromPairs({{{"alpha", "1"},
                            {"Zeta", "2"},
                            {"a9", "x"},
                            {"a10", "y"},
                            {"_u", "z"},
                            {"\u00e9", "w"},
                            {"z", "v"}}}),
       "nothing",
       {"Zeta", "alpha"},
       {"_u", "a10", "a9", "z", "\u00e9"}},
  };
  for (const Case& c : cases) {
    // Both lists come from the same classification, so a first-row column that is not skipped must
    // appear in exactly one of them.
    EXPECT_EQ(inferNumericColumns(c.rows, c.exclude), c.numeric) << c.name;
    EXPECT_EQ(inferStringColumns(c.rows, c.exclude), c.text) << c.name;
  }
}

// Large answers are read in slices of rows: a bad cell deep in a later slice still counts.
TEST(InferColumnsTest, LateCellsDecideTheClass) {
  LogRows rows;
  for (int i = 0; i < 10000; ++i) {
    rows.StartRow();
    // AddCell copies the text into the rows' own storage, so the temporary string may end with
    // this statement.
    rows.AddCell("a", std::to_string(i));
    // Only the very last of 10000 cells is text, so 9999 good numbers must not settle the class
    // early.
    rows.AddCell("b", i == 9999 ? "x" : "1");
  }
  // No column here has an empty name, so the empty exclusion drops nothing.
  EXPECT_THAT(inferNumericColumns(rows, ""), ElementsAre("a"));
  EXPECT_THAT(inferStringColumns(rows, ""), ElementsAre("b"));
}

}  // namespace
}  // namespace plugin
