// pkg/timecell/readers.h
//
// The single readers behind parseTimestamp, for tests and for the benchmark. Each reads an
// already trimmed text and gives a Reading: the instant, or the reason it failed (a fixed text
// that never reaches callers of parseTimestamp). Readings allocate nothing.
//
// Thread safety: pure functions (the local zone is read-only); callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/instant.h"
#include "pkg/timecell/layouts.h"

namespace plugin {
namespace readers {

struct Reading {
  base::Instant instant;
  const char* failure = nullptr;  // nullptr on success; otherwise the reason
  bool ok() const { return failure == nullptr; }
};

// True when `s` is not empty and every byte is an ASCII digit.
bool isDigits(std::string_view s);

// The commonest time cell, "YYYY-MM-DDThh:mm:ss[.f]Z" (fraction "." or "," and digits, the
// first nine counting), read without the pattern search. The first zone pattern accepts exactly
// these texts and reads them to the same instant, so taking them first changes no answer; a text
// it accepts starts with a digit and ends in "Z", so trimming leaves it as it is and it is no
// compact timestamp: parseTimestamp reads it, untrimmed, to the same instant. False, with `out`
// untouched, for any other text (which may still match a pattern).
bool readPlainUtc(std::string_view text, base::Instant* out);

// The second commonest, epoch seconds (or milliseconds, microseconds, nanoseconds) as digits
// alone, of a length no compact timestamp has: parseTimestamp tries them as compact digits,
// which fails by their length alone, and then reads them with parseUnixTimestamp, as this does.
// False, with `out` untouched, for any other text.
bool readEpochDigits(std::string_view text, base::Instant* out);
// readPlainUtc, else readEpochDigits: the two commonest forms, read from an untrimmed cell
// ahead of parseTimestamp, to the instant it gives them.
inline bool readCommonTimestamp(std::string_view text, base::Instant* out) {
  return readPlainUtc(text, out) || readEpochDigits(text, out);
}

// Compact digits, then the zone patterns, the local patterns and the syslog stamps, in order.
Reading parseStringTimestamp(std::string_view text, const layouts::Env& env);
// 8, 12, 14, 17, 20 or 23 ASCII digits: {YYYY}{MM}{DD}[{hh}{mm}[{ss}[fraction]]], local time.
Reading parseCompactTimestamp(std::string_view text, const LocalZone& zone);
// "{Mmm} {D} {hh}:{mm}:{ss}" or "{Mmm} {DD} {hh}:{mm}:{ss}", local time in the current year.
Reading parseSyslogTimestamp(std::string_view text, const layouts::Env& env);
// [+-][digits][.digits]: seconds, milliseconds, microseconds or nanoseconds since 1970 by the
// magnitude of the integer part.
Reading parseUnixTimestamp(std::string_view text);

// Reads `digits` as an unsigned 64-bit decimal and applies `sign` (+1 or -1). Gives the reason
// of failure, or nullptr with the magnitude and the signed value.
const char* parseSignedTimestampInteger(int sign, std::string_view digits, uint64_t* magnitude,
                                        int64_t* value);
// The first `scale` digits of `fraction`, filled up with zeros to `scale` digits, as a number
// (0 when there is no fraction, it is empty, or scale is 0).
const char* parseFractionalUnitNanos(bool has_fraction, std::string_view fraction, int scale,
                                     int64_t* out);

// White space (Unicode white space; invalid UTF-8 is never white space) trimmed from both ends,
// then every double and single quote at either end.
std::string_view trimCell(std::string_view cell);

// `s` in double quotes with backslash escapes: \" and \\, \a \b \f \n \r \t \v, \xNN for other
// control bytes and for bytes that are not valid UTF-8, \uNNNN or \UNNNNNNNN for characters that
// cannot be printed (spaces other than the ASCII space, format characters, private use,
// non-characters). Printable non-ASCII characters stay as they are.
std::string quoteText(std::string_view s);
// The same, appended to *out.
void appendQuoted(std::string* out, std::string_view s);

}  // namespace readers
}  // namespace plugin
