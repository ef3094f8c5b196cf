// sdk/orva/url.h
//
// The small URL toolkit of the library: a parser that accepts what the service's endpoints look
// like and rejects what cannot be a URL (errors worded "parse \"URL\": reason"), the standard form
// encoding, and query parsing.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orva {

struct Url {
  std::string scheme;     // lower-cased; empty for a relative reference
  std::string userinfo;   // without "@"
  std::string host;       // host and port as written ("a.b:8080", "[::1]:80")
  std::string path;       // as written (escaped form)
  std::string rawQuery;   // without "?"
  bool hasQuery = false;  // a "?" was present (even with an empty query)
  std::string fragment;

  // Host name without port or IPv6 brackets.
  std::string hostname() const;
  // Port text, or "" when none.
  std::string port() const;
  // Path and query as they appear on the request line: path ("/" when empty), "?" query.
  std::string requestUri() const;
};

// Parses an absolute URL or a relative reference. Fails on control characters, a missing scheme
// before ":", an invalid port, a bad character in the host, an unclosed "[", or a bad "%" escape.
base::Result<Url> parseUrl(std::string_view raw);

// Percent-decodes (with "+" as space when `plusAsSpace`). Fails on a bad escape.
base::Result<std::string> unescape(std::string_view s, bool plusAsSpace);

// Form encoding of one name or value: space as "+", bytes outside letters, digits and "-_.~" as
// "%XX" (upper-case hex).
std::string queryEscape(std::string_view s);

// Ordered name -> values list.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Parses "a=1&b=2&a=3" into names in first-seen order with their values; undecodable pairs are
// skipped. ";" is no separator.
QueryValues parseQuery(std::string_view raw);

// "a=1&a=3&b=2": names in ascending byte order, each name's values in order, form-encoded.
std::string encodeQuery(const QueryValues& values);

}  // namespace orva
