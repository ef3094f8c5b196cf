// pkg/plugin/text.h
//
// Small text helpers shared by the query path and the resource handlers.
//
// TrimSpace removes Unicode white space from both ends of a UTF-8 text: tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000. Bytes that are not valid UTF-8 are never white space.
//
// FoldForMatch lower-cases a text for comparison with an all-ASCII lower-case word: ASCII letters
// are lowered, and the two non-ASCII letters whose case mapping lands in ASCII are mapped too
// (U+0130 and U+212A to "i" and "k" for lower-casing; U+017F and U+212A to "s" and "k" for case
// folding). Every other non-ASCII character is kept, so it can never equal an ASCII word.
//
// FormatRFC3339 writes an instant in UTC as RFC 3339 with up to nine fraction digits (trailing
// zeros dropped, no fraction when zero) and the zone letter Z.
//
// FormatDuration writes a duration in nanoseconds as "1h30m0s", "1.5s", "1.5ms", "0s", ...
//
// ParseInt64 reads a signed base-10 integer of 64 bits: an optional sign, one or more digits and
// nothing else (no spaces), within the signed 64-bit range.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/instant.h"

namespace plugin {

std::string_view TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);

// Lower-casing in the Unicode sense, as far as it can matter for a match against ASCII words.
std::string LowerForMatch(std::string_view s);
// Case folding in the Unicode sense, as far as it can matter for a match against ASCII words.
std::string FoldForMatch(std::string_view s);

std::string FormatRFC3339(base::Instant t);
std::string FormatDuration(int64_t nanos);

bool ParseInt64(std::string_view s, int64_t& out);

}  // namespace plugin
