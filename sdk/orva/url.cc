/*
 * Splits URLs into parts and converts form-encoded text in both directions. parseUrl peels the
 * input step by step (fragment, scheme, query, authority) and what remains is the path. The parts
 * are stored still escaped. The check helpers in the anonymous namespace return an empty string
 * when they find nothing wrong, and any other result becomes the reason in ParseError. The Url
 * accessors cut the stored host and path again on demand. parseQuery decodes a raw query through
 * unescape and encodeQuery writes one through queryEscape; neither needs parseUrl.
 */
#include "sdk/orva/url.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "sdk/internal/apierr/apierr.h"

namespace orva {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns -1 for a byte that is no hex digit, so callers test the sign before combining two
// digits. For 'c' the result is 99 - 97 + 10 = 12.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of a host that needs no escape.
bool HostCharOk(unsigned char c) {
  if (IsAlnum(c) || c >= 0x80) return true;
  // '%' yields false here; CheckHost lets it through itself once CheckEscapes has accepted the
  // escapes.
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// The text of a Go-style %q of one byte.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range, so UTF-8 text
  // is copied unchanged, while a newline becomes \x0a.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char* kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Checks the "%XX" escapes of `s`; the reason of the first bad one, or "".
std::string CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The length test comes first so that no byte past the end is read. In "a%4", i is 1 and 3 >=
    // 3 holds, and the reported text is "%4" because substr stops at the end.
    if (i + 2 >= s.size() || HexValue(static_cast<unsigned char>(s[i + 1])) < 0 ||
        HexValue(static_cast<unsigned char>(s[i + 2])) < 0) {
      std::string_view bad = s.substr(i, 3);
      return "invalid URL escape " + Quote(bad);
    }
    i += 2;
  }
  return {};
}

bool ValidOptionalPort(std::string_view port) {
  // Accepts "", ":" and ":80"; after the colon only digits pass, and their value is not looked at.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The reason `host` is not a valid host, or "".
std::string CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // Colons inside brackets belong to the address, so the port is sought after the last ']'.
    // "[::1]:80" leaves ":80", while "[::1]x" fails because "x" does not start with a colon.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return "invalid port " + Quote(colonPort) + " after host";
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) return "invalid port " + Quote(colonPort) + " after host";
  }
  // Must precede the loop below, which skips every '%' without looking at its digits.
  if (std::string bad = CheckEscapes(host); !bad.empty()) return bad;
  for (unsigned char c : host) {
    if (c != '%' && !HostCharOk(c)) {
      return "invalid character " + Quote(std::string(1, static_cast<char>(c))) + " in host name";
    }
  }
  return {};
}

base::Error ParseError(std::string_view raw, std::string_view reason) {
  return apierr::Plain("parse " + Quote(raw) + ": " + std::string(reason));
}

}  // namespace

std::string Url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    // For "[::1]:80" close is 4, so substr(1, 3) gives "::1".
    size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string Url::port() const {
  std::string_view h = host;
  size_t start = 0;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return {};
    // Starting behind the bracket keeps the colons of an IPv6 address from being taken for the
    // port separator.
    start = close + 1;
  }
  size_t colon = h.find(':', start);
  if (colon == std::string_view::npos) return {};
  return std::string(h.substr(colon + 1));
}

std::string Url::requestUri() const {
  std::string out = path.empty() ? "/" : path;
  // Tests the flag, not the text, so that "/a?" keeps its bare "?".
  if (hasQuery) {
    out += '?';
    out += rawQuery;
  }
  return out;
}

base::Result<Url> parseUrl(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return ParseError(raw, "net/url: invalid control character in URL");
  }
  Url u;
  std::string_view rest = raw;
  // The fragment goes first, so a "?" or ":" behind "#" cannot be read as a query or scheme:
  // "/a#b?c" has the fragment "b?c" and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    if (std::string bad = CheckEscapes(u.fragment); !bad.empty()) return ParseError(raw, bad);
    rest = rest.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign. "1a:b" therefore has none and is refused by
      // the first-segment check further down.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(raw, "missing protocol scheme");
      u.scheme = std::string(rest.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = rest.substr(i + 1);
    }
    break;
  }
  // Splits at the first "?"; later ones stay in the query. Escapes in the query are not checked
  // here, and parseQuery drops the pairs it cannot decode.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest[0] != '/' && !u.scheme.empty()) {
    // An opaque URL ("mailto:x", "localhost:8080"): kept whole as the path.
    u.path = std::string(rest);
    return u;
  }
  // Without a scheme, a colon before the first slash would be ambiguous with one, so "1a:b" fails
  // while "a/b:c" passes.
  if (u.scheme.empty() && !rest.empty() && rest[0] != '/') {
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return ParseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = authority;
    // The last "@" separates, so in "a@b@c" the user part is "a@b" and the host "c".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      host = authority.substr(at + 1);
    }
    if (std::string bad = CheckHost(host); !bad.empty()) return ParseError(raw, bad);
    u.host = std::string(host);
  }
  if (std::string bad = CheckEscapes(rest); !bad.empty()) return ParseError(raw, bad);
  u.path = std::string(rest);
  return u;
}

base::Result<std::string> unescape(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A digit beyond the end counts as -1, which makes a cut-off escape such as "%4" fail like a
      // malformed one.
      int hi = i + 1 < s.size() ? HexValue(static_cast<unsigned char>(s[i + 1])) : -1;
      int lo = i + 2 < s.size() ? HexValue(static_cast<unsigned char>(s[i + 2])) : -1;
      if (hi < 0 || lo < 0) return apierr::Plain("invalid URL escape " + Quote(s.substr(i, 3)));
      // "%2B" gives 2 * 16 + 11 = 43, a "+". It is appended directly, so it never turns into a
      // space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // A literal "+" is not in this list and becomes "%2B", which keeps it distinct from the "+"
    // written for a space.
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

QueryValues parseQuery(std::string_view raw) {
  constexpr size_t kIndexFrom = 16;
  QueryValues out;
  std::unordered_map<std::string, size_t> index;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" splits: "a=b=c" has the value "b=c". A pair without one, such as "a",
    // gets an empty value.
    size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    auto value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name.ok() || !value.ok()) continue;
    // A name seen before takes the value; few names are searched in place, many through an
    // index, so that a long query stays linear.
    size_t at = out.size();
    if (out.size() < kIndexFrom) {
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].first == name.value()) at = i;
      }
    } else {
      // Filled once, on the first pair decoded after 16 names are stored. From then on the emplace
      // below adds each new name, keeping the index in step with out.
      if (index.empty()) {
        for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].first, i);
      }
      // out.size() is the slot the new name is about to take, so the entry is right once the
      // append below has run.
      auto [it, added] = index.emplace(name.value(), out.size());
      if (!added) at = it->second;
    }
    // at still equals out.size() when no earlier entry matched, so the append creates exactly the
    // slot that the next line fills.
    if (at == out.size()) out.emplace_back(std::move(name).value(), std::vector<std::string>{});
    out[at].second.push_back(std::move(value).value());
  }
  return out;
}

std::string encodeQuery(const QueryValues& values) {
  std::vector<const QueryValues::value_type*> sorted;
  for (const auto& e : values) sorted.push_back(&e);
  // Sorts pointers, which spares copying the lists. Stability matters when the caller passes the
  // same name in two entries: their values keep the given order. Names are compared before
  // escaping, and one without values writes nothing.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* e : sorted) {
    std::string name = queryEscape(e->first);
    for (const auto& v : e->second) {
      if (!out.empty()) out += '&';
      out += name;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

}  // namespace orva
