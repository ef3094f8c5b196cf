#include "pkg/frames/columns.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "pkg/frames/column_scan.h"
#include "pkg/timecell/readers.h"
#include "pkg/timecell/timestamp.h"

namespace plugin {

namespace {

// Length of the white-space character that starts `s`, 0 if none.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || s.size() < 2) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (s.size() < 3) return 0;
  unsigned char c2 = static_cast<unsigned char>(s[2]);
  if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    if (c1 == 0x80) {
      return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
    }
    return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;
  }
  if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
  return 0;
}

// Length of the white-space character that ends `s`, 0 if none.
size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return (last == ' ' || (last >= '\t' && last <= '\r')) ? 1 : 0;
  // Every non-ASCII white-space character is 2 or 3 bytes long; try both starts.
  for (size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (leadingSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool equalsFold(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Checks `s` (no sign, no underscores) against the literal grammar. `hex` when it starts with
// the 0x prefix.
bool wellFormed(std::string_view s, bool hex) {
  size_t i = hex ? 2 : 0;
  auto digit = hex ? isHex : isDec;
  size_t digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == s.size()) return !hex;  // a hexadecimal literal needs its exponent
  char e = s[i];
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t exp_digits = 0;
  while (i < s.size() && isDec(s[i])) ++i, ++exp_digits;
  return exp_digits > 0 && i == s.size();
}

// strtod in the "C" locale, whatever the process's locale is. Correctly rounded (glibc).
double strtodC(const char* text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, nullptr, c_locale);
}

// The common cell "[+-]digits[.digits]" with at most 15 digits in all, read exactly: the
// digits as an integer below 2^53 and the power of ten up to 10^15 are both exact doubles, so
// their quotient, rounded once by the division, is the nearest double (ties to even), the same
// value the full reader gives. False, with `out` untouched, for any other text.
[[gnu::always_inline]] inline bool readShortDecimal(std::string_view s, double* out) {
  static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  // (More than 19 digits wrap the mantissa around: such texts are refused below anyway.)
  uint64_t mantissa = 0;
  const char* const int_start = p;
  for (unsigned d; p != end && (d = digit(*p)) < 10; ++p) mantissa = mantissa * 10 + d;
  size_t digits = static_cast<size_t>(p - int_start), fraction = 0;
  if (p != end && *p == '.') {
    const char* const frac_start = ++p;
    for (unsigned d; p != end && (d = digit(*p)) < 10; ++p) mantissa = mantissa * 10 + d;
    fraction = static_cast<size_t>(p - frac_start);
    digits += fraction;
  }
  if (p != end || digits == 0 || digits > 15) return false;
  // (Dividing by 10^0 changes nothing: integers skip the division.)
  double v = static_cast<double>(mantissa);
  if (fraction != 0) v /= kPow10[fraction];
  *out = negative ? -v : v;
  return true;
}

}  // namespace

bool isTimeColumnName(std::string_view name) {
  return std::find(kTimeColumnNames.begin(), kTimeColumnNames.end(), name) !=
         kTimeColumnNames.end();
}

bool isHiddenColumn(std::string_view name) { return name == kHiddenColumn; }

std::string_view trimSpace(std::string_view cell) {
  while (size_t n = leadingSpace(cell)) cell.remove_prefix(n);
  while (size_t n = trailingSpace(cell)) cell.remove_suffix(n);
  return cell;
}

bool isEmptyCell(std::string_view trimmed) { return trimmed.empty() || trimmed == "null"; }

std::optional<double> parseNumberText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (double v; readShortDecimal(text, &v)) return v;
  bool negative = false;
  bool has_sign = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    has_sign = true;
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (equalsFold(body, "inf") || equalsFold(body, "infinity")) return negative ? -kInf : kInf;
  if (equalsFold(body, "nan")) {
    if (has_sign) return std::nullopt;
    return std::numeric_limits<double>::quiet_NaN();
  }

  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  auto digit = hex ? isHex : isDec;
  // The literal with its sign ("-" only) and without underscores, for the readers. Most cells
  // need no copy: then `literal` points into `text` itself.
  char small[128];
  std::string large;
  auto buffer = [&](size_t size) {
    if (size <= sizeof(small)) return small;
    large.resize(size);
    return large.data();
  };
  std::string_view literal = negative ? text : body;
  std::string_view clean = body;
  if (body.find('_') != std::string_view::npos) {
    char* out = buffer(body.size() + 2);
    size_t n = 0;
    if (negative) out[n++] = '-';
    for (size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (c == '_') {
        bool after_digit = (i > 0 && digit(body[i - 1])) || (hex && i == 2);
        bool before_digit = i + 1 < body.size() && digit(body[i + 1]);
        if (!after_digit || !before_digit) return std::nullopt;
        continue;
      }
      out[n++] = c;
    }
    out[n] = '\0';
    literal = std::string_view(out, n);
    clean = literal.substr(negative ? 1 : 0);
  }
  if (!wellFormed(clean, hex)) return std::nullopt;

  double value = 0;
  if (!hex) {
    const char* end = literal.data() + literal.size();
    auto [ptr, ec] = std::from_chars(literal.data(), end, value, std::chars_format::general);
    if (ec == std::errc() && ptr == end) return value;
    // Otherwise out of range (or a form from_chars leaves): strtod tells overflow, which is no
    // number, from underflow, which is zero or a subnormal.
  }
  if (literal.data() != small && literal.data() != large.data()) {
    char* out = buffer(literal.size() + 1);
    std::memcpy(out, literal.data(), literal.size());
    out[literal.size()] = '\0';
    literal = std::string_view(out, literal.size());
  }
  value = strtodC(literal.data());
  if (std::isinf(value)) return std::nullopt;  // the literal is finite, so this is overflow
  return value;
}

std::optional<double> parseOptionalFloat(std::string_view raw) {
  std::string_view cell = trimSpace(raw);
  if (isEmptyCell(cell)) return std::nullopt;
  return parseNumberText(cell);
}

namespace frames_internal {

bool readNumbers(const CellColumn& cells, std::optional<double>* out, bool* any) {
  for (std::string_view raw : cells) {
    // A short decimal has nothing to trim and is no empty cell: read it straight away.
    if (double v; !raw.empty() && isDec(raw.back()) && readShortDecimal(raw, &v)) {
      *any = true;
      *out++ = v;
      continue;
    }
    std::string_view cell = trimSpace(raw);
    if (isEmptyCell(cell)) {
      *out++ = std::nullopt;
      continue;
    }
    std::optional<double> v = parseNumberText(cell);
    if (!v) return false;
    *any = true;
    *out++ = v;
  }
  return true;
}

void NumberScanner::Feed(const CellColumn& cells) {
  if (failed_) return;
  if (!taken_) {
    for (std::string_view raw : cells) {
      std::string_view cell = trimSpace(raw);
      if (isEmptyCell(cell)) continue;
      if (!parseNumberText(cell)) {
        failed_ = true;
        return;
      }
      break;
    }
    values_ = host::TakeFloatColumn(rows_);
    taken_ = true;
  }
  // The values are read in place.
  const size_t start = values_.size();
  values_.resize(start + cells.size());
  if (!readNumbers(cells, values_.data() + start, &any_)) {
    failed_ = true;
    host::Recycle(std::move(values_));
    values_ = {};
  }
}

NumberScan NumberScanner::Finish() && {
  if (failed_ || !any_) {
    host::Recycle(std::move(values_));
    return NumberScan{};
  }
  return NumberScan{true, std::move(values_)};
}

NumberScan scanNumbers(const CellColumn& cells) {
  NumberScanner scanner(cells.size());
  scanner.Feed(cells);
  return std::move(scanner).Finish();
}

void TimeScanner::Feed(const CellColumn& cells) {
  if (failed_) return;
  // The values are written in place.
  const size_t start = values_.size();
  values_.resize(start + cells.size());
  base::Instant* out = values_.data() + start;
  for (std::string_view raw : cells) {
    // A plain UTC cell and epoch digits read as parseTimestamp reads them, untrimmed (see
    // readers.h).
    if (readers::readCommonTimestamp(raw, out)) {
      any_ = true;
      ++out;
      continue;
    }
    std::string_view cell = trimSpace(raw);
    if (isEmptyCell(cell)) {
      *out++ = base::Instant::YearOneZero();
      continue;
    }
    base::Result<base::Instant> t = parseTimestamp(cell);
    if (!t.ok()) {
      failed_ = true;
      host::Recycle(std::move(values_));
      values_ = {};
      return;
    }
    any_ = true;
    *out++ = *t;
  }
}

TimeScan TimeScanner::Finish() && {
  if (failed_ || !any_) {
    host::Recycle(std::move(values_));
    return TimeScan{};
  }
  return TimeScan{true, std::move(values_)};
}

TimeScan scanTimes(const CellColumn& cells) {
  TimeScanner scanner(cells.size());
  scanner.Feed(cells);
  return std::move(scanner).Finish();
}

ClassifiedColumns classifyColumns(const LogRows& rows, size_t first_row, std::string_view exclude) {
  ClassifiedColumns out;
  if (first_row >= rows.size()) return out;
  std::vector<ColumnId> ids;
  for (LogRow::Cell cell : rows[first_row]) {
    if (isTimeColumnName(cell.name) || cell.name == exclude || isHiddenColumn(cell.name)) {
      continue;
    }
    ids.push_back(cell.column);
  }
  std::sort(ids.begin(), ids.end(),
            [&](ColumnId a, ColumnId b) { return rows.column_name(a) < rows.column_name(b); });
  std::vector<NumberScanner> scanners;
  scanners.reserve(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) scanners.emplace_back(rows.size());
  forEachColumnSlice(rows, ids,
                     [&](size_t k, const CellColumn& cells, size_t) { scanners[k].Feed(cells); });
  std::vector<ColumnId> text_ids;
  for (size_t k = 0; k < ids.size(); ++k) {
    NumberScan scan = std::move(scanners[k]).Finish();
    std::string name(rows.column_name(ids[k]));
    if (scan.numeric) {
      out.numeric.push_back(std::move(name));
      out.numeric_values.push_back(std::move(scan.values));
    } else {
      out.text.push_back(std::move(name));
      text_ids.push_back(ids[k]);
    }
  }
  out.text_cells = rows.GatherColumns(text_ids);
  return out;
}

}  // namespace frames_internal

namespace {
frames_internal::CellColumn cellsOf(const LogRows& rows, std::string_view column) {
  std::optional<ColumnId> id = rows.FindColumn(column);
  if (!id) return frames_internal::CellColumn(rows.size());
  return std::move(rows.GatherColumns({*id})[0]);
}
}  // namespace

bool isNumericColumn(const LogRows& rows, std::string_view column) {
  return frames_internal::scanNumbers(cellsOf(rows, column)).numeric;
}

bool isTimestampColumn(const LogRows& rows, std::string_view column) {
  return frames_internal::scanTimes(cellsOf(rows, column)).timestamps;
}

std::vector<std::string> inferNumericColumns(const LogRows& rows, std::string_view exclude) {
  return frames_internal::classifyColumns(rows, 0, exclude).numeric;
}

std::vector<std::string> inferStringColumns(const LogRows& rows, std::string_view exclude) {
  return frames_internal::classifyColumns(rows, 0, exclude).text;
}

}  // namespace plugin
