// Number texts: the literal rules of the column classes, checked against strtod for the plain
// decimal form, and the column tests over rows made from the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pkg/frames/columns.h"
#include "pkg/frames/log_row.h"

namespace {

// [+-] digits [. digits] [(e|E) [+-] digits]: the form strtod reads the same way.
bool IsPlainDecimal(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<double> exact = plugin::parseNumberText(text);
  if (IsPlainDecimal(text) && text.size() < 400) {
    const std::string copy(text);
    const double want = std::strtod(copy.c_str(), nullptr);
    if (std::isfinite(want)) {
      FUZZ_CHECK(exact.has_value() && SameDouble(*exact, want), "%s: strtod gives %.17g",
                 copy.c_str(), want);
    } else {
      FUZZ_CHECK(!exact.has_value(), "%s: beyond the double range but read", copy.c_str());
    }
  }
  if (exact) FUZZ_CHECK(!std::isinf(*exact) || text.find_first_of("iI") != text.npos, "inf");

  // A cell is its trimmed text; empty cells are null.
  const std::string_view trimmed = plugin::trimSpace(text);
  const std::optional<double> cell = plugin::parseOptionalFloat(text);
  if (plugin::isEmptyCell(trimmed)) {
    FUZZ_CHECK(!cell.has_value(), "an empty cell reads as a number");
  } else {
    const std::optional<double> again = plugin::parseNumberText(trimmed);
    FUZZ_CHECK(cell.has_value() == again.has_value() && (!cell || SameDouble(*cell, *again)),
               "a cell and its trimmed text differ");
  }

  // The column tests over rows cut from the input: column "n" holds each piece.
  fuzz::Input in(data, size);
  plugin::LogRows rows;
  while (!in.empty() && rows.size() < 64) {
    rows.StartRow();
    rows.AddCell("n", in.Piece());
  }
  const bool numeric = plugin::isNumericColumn(rows, "n");
  bool any = false;
  bool all = true;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string_view c = rows[r].Get("n");
    if (plugin::isEmptyCell(plugin::trimSpace(c))) continue;
    any = true;
    all = all && plugin::parseOptionalFloat(c).has_value();
  }
  FUZZ_CHECK(numeric == (any && all), "isNumericColumn disagrees with its cells");
  (void)plugin::isTimestampColumn(rows, "n");
  (void)plugin::inferNumericColumns(rows, "");
  (void)plugin::inferStringColumns(rows, "");
  return 0;
}
