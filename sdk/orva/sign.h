// sdk/orva/sign.h
//
// Request signing and request ids.
//
// signatureV4 / signatureV4WithService: AWS Signature Version 4, header signature, at the
// current time. While signing, only the headers whose lower-case name begins with "x-orva" stay
// on the request; they, "host" (without a default port: 80 for http, 443 for https) and the
// added "X-Amz-Date" (and "X-Amz-Security-Token" when the session token is not empty) are the
// signed headers. The payload is the body when the request carries a non-empty "Content-Md5"
// header, else empty. Afterwards every header the request had is restored (first value), and
// "X-Amz-Date", "Authorization" (and the token header) are added. No payload-hash header.
//
// signatureV2: the service's HMAC-SHA1 scheme for the log intake. Text to sign: method "\n",
// Content-Md5 "\n", Content-Type "\n", Date "\n" (each the first value or empty), then
// "x-orva..." headers (lower-case name at least 6 long) in ascending order of lower-case name as
// name ":" first-value "\n", then the escaped path ("/" when empty) and "?" raw-query when there
// is a query. Authorization = "ORVA " key-id ":" base64(HMAC-SHA1(secret, text)).
//
// Failures: credential errors wrapped as "signatureV4 error, err=%w" / "signatureV2 error,
// err=%w" (plain errors without a code); no Authorization header is set then.
//
// Thread safety: the functions keep no state; the request must not be used by another thread
// meanwhile. The Credentials holder serialises itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sdk/credentials/credentials.h"
#include "sdk/orva/http.h"
#include "sdk/orva/timeutil.h"

namespace orva {

inline constexpr std::string_view kSignRegion = "inner";
inline constexpr std::string_view kSignService = "orva";

base::Error signatureV4(credentials::Credentials& creds, Request& req);
base::Error signatureV4WithService(credentials::Credentials& creds, std::string_view region,
                                   std::string_view service, Request& req);
// The same at a given signing time (tests).
base::Error signatureV4WithServiceAt(credentials::Credentials& creds, std::string_view region,
                                     std::string_view service, Request& req, SystemTime now);

base::Error signatureV2(Request& req, credentials::Credentials& creds);

// The pieces of a SigV4 header signature, exposed for checking against published vectors.
namespace sigv4 {

struct Input {
  std::string method;
  std::string canonicalUri;    // already escaped, e.g. "/" or "/a%20b"
  std::string canonicalQuery;  // already canonical (sorted, encoded), may be empty
  // Lower-case header name -> values in order; every header here is signed.
  std::map<std::string, std::vector<std::string>> headers;
  std::string payloadHash;  // lower-case hex SHA-256 of the payload
};

// Lower-case hex SHA-256.
std::string sha256Hex(std::string_view data);
// "20150830T123600Z"
std::string amzDate(SystemTime t);
// The canonical query of a raw query text: pairs split at "&" and "=", decoded and re-encoded
// (RFC 3986 unreserved characters kept), sorted by name then value.
std::string canonicalQuery(std::string_view rawQuery);
// The canonical URI of a path: each byte outside the unreserved set percent-encoded once; with
// `normalize`, "." and ".." segments and repeated slashes removed first.
std::string canonicalUri(std::string_view path, bool normalize);
// "host;x-amz-date"
std::string signedHeaders(const Input& in);
std::string canonicalRequest(const Input& in);
// The scope "20150830/us-east-1/service/aws4_request".
std::string scope(SystemTime t, std::string_view region, std::string_view service);
std::string stringToSign(std::string_view canonicalRequest, SystemTime t, std::string_view region,
                         std::string_view service);
// Lower-case hex signature.
std::string signature(std::string_view secret, std::string_view stringToSign, SystemTime t,
                      std::string_view region, std::string_view service);

}  // namespace sigv4

// A version-4 UUID (16 bytes) from the secure random source. When the source fails: 16 zero
// bytes and the error.
using uUid = std::array<uint8_t, 16>;
base::Result<uUid> newUUID();
// Sets the version and variant bits of 16 random bytes.
uUid uuidFromRandom(uUid bytes);
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case hex.
std::string uuidString(const uUid& u);
// A fresh request id: uuidString(newUUID()), the all-zero UUID when the source fails.
std::string newRequestId();

// HMAC helpers (raw bytes) and standard Base64 with padding.
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha1(std::string_view key, std::string_view data);
std::string base64Encode(std::string_view data);
std::string hexEncode(std::string_view data);

}  // namespace orva
