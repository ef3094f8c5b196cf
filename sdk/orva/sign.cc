/*
 * Signs requests in two ways, AWS Signature Version 4 and a shorter HMAC-SHA1 scheme, and makes
 * random request ids. For Version 4 the request is turned into a canonical text, its hash goes
 * into a string to sign, and a key derived from the secret, date, region and service signs that
 * string. The result lands in the Authorization header of the request passed in. Method, URL,
 * signed headers and body must be final before signing, since a later change would no longer match
 * the signature. The functions keep no state between calls, and one time value feeds every dated
 * part of a signature.
 */
#include "sdk/orva/sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/url.h"

namespace orva {
namespace {

// Changes ASCII letters only and ignores the locale, so header names fold the same way on every
// machine.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects a name already in lower case. There is no hyphen in the prefix, so "x-orvaabc" matches
// too.
bool HasOrvaPrefix(std::string_view lowerName) { return lowerName.rfind("x-orva", 0) == 0; }

// The characters that RFC 3986 leaves unescaped. Taking an unsigned char keeps bytes above 127
// from turning negative.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Works byte by byte with upper-case hex, as Version 4 demands: "a b" becomes "a%20b". A slash
// stays in a path but turns into %2F in a query.
std::string UriEncode(std::string_view s, bool keepSlash) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Trims the value and folds runs of spaces into one, as the canonical header form wants.
std::string CanonicalHeaderValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (ws) {
      // Only notes that a space is due; it is written when the next character arrives. Leading and
      // trailing blanks thus vanish: "  a \t b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The host as signed and sent: a default port dropped.
std::string SanitizeHost(const Url& u) {
  std::string port = u.port();
  if ((u.scheme == "http" && port == "80") || (u.scheme == "https" && port == "443")) {
    std::string host = u.host;
    // The host text ends in a colon and the port, so "h:80" loses the two digits and one colon. A
    // port was matched above, so there is always something to cut.
    host.resize(host.size() - port.size() - 1);
    return host;
  }
  return u.host;
}

// The first eight characters are year, month and day in UTC, so this cannot disagree with the full
// time stamp.
std::string DateOnly(SystemTime t) { return sigv4::amzDate(t).substr(0, 8); }

}  // namespace

std::string hexEncode(std::string_view data) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Returns the 32 raw bytes, not hex, because the key derivation feeds each result in as the next
// key.
std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmacSha1(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Every 3 bytes started take 4 characters, so a 20-byte SHA-1 result gives 28. EVP_EncodeBlock
// also writes a closing zero, which falls on the string's own terminator and is not part of the
// returned length.
std::string base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace sigv4 {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// UTC with whole seconds in the compact form, 16 characters long.
std::string amzDate(SystemTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Decodes and encodes again, so different spellings of the same query sign alike: "b=2&a=%7e&c"
// becomes "a=~&b=2&c=". A name without "=" gets an empty value.
std::string canonicalQuery(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // The test for npos is needed: npos + 1 wraps to 0, and the loop would read the last pair
    // forever.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    auto value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name.ok() || !value.ok()) continue;
    pairs.emplace_back(UriEncode(name.value(), false), UriEncode(value.value(), false));
  }
  // Sorts the encoded forms, by name and then by value, which is the order the signature is
  // defined over.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) {
    if (!out.empty()) out += '&';
    out += n;
    out += '=';
    out += v;
  }
  return out;
}

// With normalize, empty and "." segments go and ".." removes the one before it: "/a/./b//../c/"
// becomes "/a/c/". Without it the path is only encoded.
std::string canonicalUri(std::string_view path, bool normalize) {
  if (path.empty()) return "/";
  std::string p(path);
  if (normalize) {
    std::vector<std::string_view> segs;
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        // A ".." at the root has nothing to remove and is dropped.
        if (!segs.empty()) segs.pop_back();
        continue;
      }
      segs.push_back(seg);
    }
    p = "/";
    for (size_t i = 0; i < segs.size(); ++i) {
      if (i) p += '/';
      p += segs[i];
    }
    // A path ending in "/", "/." or "/.." names a directory, so its slash is kept: "/a/b/.." gives
    // "/a/".
    bool trailing = path.back() == '/' ||
                    (path.size() >= 2 && path.substr(path.size() - 2) == "/.") ||
                    (path.size() >= 3 && path.substr(path.size() - 3) == "/..");
    if (trailing && p != "/") p += '/';
  }
  return UriEncode(p, true);
}

// Walks the headers in the same order as canonicalRequest, so the list matches the header lines.
// Names must already be in lower case.
std::string signedHeaders(const Input& in) {
  std::string out;
  for (const auto& [name, values] : in.headers) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string canonicalRequest(const Input& in) {
  std::string out = in.method;
  out += '\n';
  out += in.canonicalUri;
  out += '\n';
  out += in.canonicalQuery;
  out += '\n';
  for (const auto& [name, values] : in.headers) {
    out += name;
    out += ':';
    // Several values of one header share a line, joined by commas and each trimmed on its own.
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      out += CanonicalHeaderValue(values[i]);
    }
    out += '\n';
  }
  // The empty line that separates the headers from the list of their names.
  out += '\n';
  out += signedHeaders(in);
  out += '\n';
  out += in.payloadHash;
  return out;
}

// Used both in the string to sign and in the Credential field; the two must be identical.
std::string scope(SystemTime t, std::string_view region, std::string_view service) {
  std::string out = DateOnly(t);
  out += '/';
  out += region;
  out += '/';
  out += service;
  out += "/aws4_request";
  return out;
}

std::string stringToSign(std::string_view canonicalRequest, SystemTime t, std::string_view region,
                         std::string_view service) {
  std::string out = "AWS4-HMAC-SHA256\n";
  out += amzDate(t);
  out += '\n';
  out += scope(t, region, service);
  out += '\n';
  out += sha256Hex(canonicalRequest);
  return out;
}

// Each step uses the previous raw digest as its key, so the order is fixed. The time must be the
// one given to stringToSign, or the day in the key and the day in the scope could differ.
std::string signature(std::string_view secret, std::string_view stringToSign, SystemTime t,
                      std::string_view region, std::string_view service) {
  std::string key = "AWS4";
  key += secret;
  std::string k = hmacSha256(key, DateOnly(t));
  k = hmacSha256(k, region);
  k = hmacSha256(k, service);
  k = hmacSha256(k, "aws4_request");
  return hexEncode(hmacSha256(k, stringToSign));
}

}  // namespace sigv4

base::Error signatureV4(credentials::Credentials& creds, Request& req) {
  return signatureV4WithService(creds, kSignRegion, kSignService, req);
}

base::Error signatureV4WithService(credentials::Credentials& creds, std::string_view region,
                                   std::string_view service, Request& req) {
  // The clock is read once here and passed down, so a signing that runs past midnight still uses a
  // single date.
  return signatureV4WithServiceAt(creds, region, service, req, std::chrono::system_clock::now());
}

// Takes the time as an argument, so a signature can be reproduced for a fixed moment. Apart from
// host, only headers on the request during signing are signed, which is why the others are set
// aside first.
base::Error signatureV4WithServiceAt(credentials::Credentials& creds, std::string_view region,
                                     std::string_view service, Request& req, SystemTime now) {
  // 1-2. Keep every header; only the "x-orva" ones stay on the request while it is signed.
  Header saved = req.header;
  for (auto it = req.header.map().begin(); it != req.header.map().end();) {
    if (HasOrvaPrefix(Lower(it->first))) {
      ++it;
    } else {
      // erase hands back the next position; stepping on from an erased entry would be invalid.
      it = req.header.map().erase(it);
    }
  }
  // Runs on each way out, errors included, so a failed signing does not leave the request without
  // its other headers.
  auto restore = [&] {
    for (const auto& [name, values] : saved.map()) {
      if (!values.empty()) req.header.Set(name, values.front());
    }
  };

  auto value = creds.Get();
  if (!value.ok()) {
    restore();
    return apierr::Plain("signatureV4 error, err=" + value.error().ToString());
  }
  auto url = parseUrl(req.url);
  if (!url.ok()) {
    restore();
    return apierr::Plain("signatureV4 error, err=" + url.error().ToString());
  }

  // Looked up in the saved copy, as the loop above has taken it off the request. The body enters
  // the hash only when this header has a value; otherwise the empty string is hashed.
  const std::string* md5 = saved.Find("Content-Md5");
  std::string_view payload = (md5 != nullptr && !md5->empty()) ? std::string_view(req.body) : "";

  std::string date = sigv4::amzDate(now);
  // Has to be set before the headers are copied into the signing input, so that the date and the
  // session token are signed as well.
  req.header.Set("X-Amz-Date", date);
  if (!value->SessionToken.empty()) req.header.Set("X-Amz-Security-Token", value->SessionToken);

  sigv4::Input in;
  in.method = req.method;
  in.canonicalUri = sigv4::canonicalUri(url->path, false);
  in.canonicalQuery = sigv4::canonicalQuery(url->rawQuery);
  std::string host = SanitizeHost(url.value());
  // The host is not among the request's headers here, so it is added by hand; the same text goes
  // into req.host below.
  in.headers["host"].push_back(host);
  for (const auto& [name, values] : req.header.map()) {
    // Names that differ only in case fall together, and their values are appended to one entry.
    auto& dst = in.headers[Lower(name)];
    dst.insert(dst.end(), values.begin(), values.end());
  }
  in.payloadHash = sigv4::sha256Hex(payload);

  std::string canonical = sigv4::canonicalRequest(in);
  std::string sts = sigv4::stringToSign(canonical, now, region, service);
  std::string sig = sigv4::signature(value->SecretAccessKey, sts, now, region, service);

  std::string auth = "AWS4-HMAC-SHA256 Credential=";
  auth += value->AccessKeyID;
  auth += '/';
  auth += sigv4::scope(now, region, service);
  auth += ", SignedHeaders=";
  auth += sigv4::signedHeaders(in);
  auth += ", Signature=";
  auth += sig;
  req.header.Set("Authorization", std::move(auth));
  req.host = std::move(host);

  // Brings the unsigned headers back only now: they are sent, but the signature does not cover
  // them.
  restore();
  return {};
}

// Signs method, Content-Md5, Content-Type, Date, the "x-orva" headers and the request URI, one to
// a line. Those headers must hold their final values before the call.
base::Error signatureV2(Request& req, credentials::Credentials& creds) {
  auto value = creds.Get();
  if (!value.ok()) return apierr::Plain("signatureV2 error, err=" + value.error().ToString());

  std::string text = req.method;
  text += '\n';
  text += req.header.Get("Content-Md5");
  text += '\n';
  text += req.header.Get("Content-Type");
  text += '\n';
  text += req.header.Get("Date");
  text += '\n';
  // Points at values inside the request's header map, so that map must not change until the text
  // is built; Authorization is set after that.
  std::vector<std::pair<std::string, const std::string*>> orva;
  for (const auto& [name, values] : req.header.map()) {
    std::string lower = Lower(name);
    if (lower.size() >= 6 && HasOrvaPrefix(lower) && !values.empty()) {
      orva.emplace_back(std::move(lower), &values.front());
    }
  }
  // Ordered by lower-case name, so the text does not depend on how the caller spelled the names.
  std::sort(orva.begin(), orva.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, first] : orva) {
    text += name;
    text += ':';
    text += *first;
    text += '\n';
  }
  auto url = parseUrl(req.url);
  // A URL that cannot be parsed is no error here; "/" is signed in its place.
  text += url.ok() ? url->requestUri() : std::string("/");
  std::string sig = base64Encode(hmacSha1(value->SecretAccessKey, text));
  req.header.Set("Authorization", "ORVA " + value->AccessKeyID + ":" + sig);
  return {};
}

// Marks the bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top two bits of
// byte 8 become 10. So 0xff turns into 0x4f and 0xbf, and the other 122 bits stay random.
uUid uuidFromRandom(uUid b) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return b;
}

base::Result<uUid> newUUID() {
  uUid b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return apierr::Plain("crypto/rand: random source failed");
  }
  return uuidFromRandom(b);
}

std::string uuidString(const uUid& u) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < u.size(); ++i) {
    // Hyphens after 4, 6, 8 and 10 bytes give the 8-4-4-4-12 layout: 32 digits and 4 hyphens, 36
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[u[i] >> 4];
    out += kHex[u[i] & 15];
  }
  return out;
}

std::string newRequestId() {
  auto u = newUUID();
  // If the random source fails, the caller gets the all-zero id instead of an error.
  return uuidString(u.ok() ? u.value() : uUid{});
}

}  // namespace orva
