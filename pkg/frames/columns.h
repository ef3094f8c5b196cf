// pkg/frames/columns.h
//
// Column classification of log search rows. The service gives no column types, so the cells
// decide: a column holds time, numbers or text. Every frame builder classes columns with these
// functions, so a column gets the same class whatever frame a query asks for.
//
// Cells are read after trimming Unicode white space from both ends (tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000; invalid UTF-8 is never white space). A trimmed cell that is
// "" or exactly "null" is an empty cell: skipped by the column tests, a null number.
//
// Number text: the whole trimmed cell is one literal:
//   [+-] digits [. digits] [(e|E) [+-] digits]          decimal, >= 1 mantissa digit
//   [+-] 0x|0X hexdigits [. hexdigits] (p|P) [+-] digits hexadecimal, exponent required
//   [+-] inf | infinity (any case)      nan (any case, no sign)
// A single underscore may stand between two digits, or between "0x" and a digit. The value is
// the nearest double (ties to even); a literal beyond the largest finite double is no number,
// one too small to represent becomes zero or a subnormal.
//
// Column lists are sorted in ascending byte order.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/frames/log_row.h"

namespace plugin {

// Reserved time column names, in order of preference.
inline constexpr std::array<std::string_view, 4> kTimeColumnNames = {"time", "time_sec",
                                                                     "timestamp", "_timestamp_"};
// The column that never becomes a field.
inline constexpr std::string_view kHiddenColumn = "__source__";

// True when `name` is one of kTimeColumnNames (byte for byte, with letter case).
bool isTimeColumnName(std::string_view name);
// True when `name` is "__source__".
bool isHiddenColumn(std::string_view name);

// `cell` without Unicode white space at either end.
std::string_view trimSpace(std::string_view cell);
// True when `trimmed` is "" or "null".
bool isEmptyCell(std::string_view trimmed);

// The value of `text` when the whole text is a number literal (see above), else none. No
// trimming: " 1" is no number.
std::optional<double> parseNumberText(std::string_view text);

// The cell as a number: trimmed; empty cells and cells that are no number give none.
std::optional<double> parseOptionalFloat(std::string_view raw);

// True when every non-empty cell of `column` (absent cells read as "") is a number and at least
// one is.
bool isNumericColumn(const LogRows& rows, std::string_view column);
// True when parseTimestamp accepts every non-empty cell of `column` and at least one exists.
bool isTimestampColumn(const LogRows& rows, std::string_view column);

// The first row's columns that are not reserved time names, not `exclude` (compared byte for
// byte, also when empty) and not hidden, and that are numeric / not numeric; sorted. Columns
// that only later rows hold are in neither list. No rows: empty lists.
std::vector<std::string> inferNumericColumns(const LogRows& rows, std::string_view exclude);
std::vector<std::string> inferStringColumns(const LogRows& rows, std::string_view exclude);

}  // namespace plugin
