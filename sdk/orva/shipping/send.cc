/*
 * Turns one encoded batch into a signed POST and reduces whatever comes back to a SendResult. send
 * supplies the current time to sendAt, which checks the URL, fills in the request, signs it, calls
 * the HTTP client and gives a non-empty answer body to parseResponseMessage. Each failure returns
 * at once, so the order of the checks decides which error a caller sees. The status stays 0 until
 * the client reports an answer.
 */
#include "sdk/orva/shipping/send.h"

#include <simdjson.h>
#include <strings.h>

#include <utility>

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/http.h"
#include "sdk/orva/logger.h"
#include "sdk/orva/sign.h"

namespace orva {
namespace {

// Serves the error texts only. The numeric kinds, such as INT64 and DOUBLE, share the default.
const char* KindName(simdjson::dom::element_type t) {
  switch (t) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "bool";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

// The sizes are compared first because strncasecmp alone would let "Error" match the start of
// "ErrorCode".
bool KeyIs(std::string_view key, std::string_view want) {
  return key.size() == want.size() && strncasecmp(key.data(), want.data(), key.size()) == 0;
}

// The first control character of a URL makes it unusable, as the standard URL parsers refuse it.
base::Error CheckUrl(const std::string& url) {
  for (char c : url) {
    // Without the cast, a UTF-8 byte such as 0xC3 is negative where char is signed and would count
    // as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return apierr::New(apierr::kHttpError,
                         "parse \"" + url + "\": net/url: invalid control character in URL");
    }
  }
  return {};
}

}  // namespace

base::Result<responseMessage> parseResponseMessage(std::string_view body) {
  simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the body is copied into a padded buffer.
  simdjson::padded_string padded(body);
  simdjson::dom::element doc;
  if (auto err = parser.parse(padded).get(doc); err) {
    return base::MakeError(simdjson::error_message(err));
  }
  responseMessage msg;
  // Must come before the object check, which would refuse null.
  if (doc.is_null()) return msg;
  simdjson::dom::object obj;
  if (doc.get_object().get(obj)) {
    return base::MakeError(std::string("cannot unmarshal ") + KindName(doc.type()) +
                           " into a value of type responseMessage");
  }
  const auto mismatch = [](simdjson::dom::element v, const char* field, const char* type) {
    return base::MakeError(std::string("cannot unmarshal ") + KindName(v.type()) + " into field " +
                           field + " of type " + type);
  };
  // Fields are taken in document order, so a repeated key keeps its last non-null value:
  // DroppedLogs 1, then 2, gives 2.
  for (auto field : obj) {
    const std::string_view key = field.key;
    const simdjson::dom::element v = field.value;
    if (v.is_null()) continue;  // null leaves a field as it is
    if (KeyIs(key, "ErrorCode") || KeyIs(key, "ErrorMessage")) {
      // s points into the parser's memory, which ends with this function, so the record gets its
      // own copy.
      std::string_view s;
      if (v.get_string().get(s))
        return mismatch(v, KeyIs(key, "ErrorCode") ? "ErrorCode" : "ErrorMessage", "string");
      (KeyIs(key, "ErrorCode") ? msg.ErrorCode : msg.ErrorMessage) = std::string(s);
    } else if (KeyIs(key, "DroppedLogs")) {
      int64_t n = 0;
      // Nothing is converted or rounded: 1.5, "3" and numbers beyond int64_t are all refused.
      if (v.get_int64().get(n)) return mismatch(v, "DroppedLogs", "int");
      msg.DroppedLogs = n;
    }
  }
  return msg;
}

SendResult send(const ClientOptions& options, const std::string& url, std::string body) {
  return sendAt(options, url, std::move(body), std::chrono::system_clock::now());
}

SendResult sendAt(const ClientOptions& options, const std::string& url, std::string body,
                  SystemTime now) {
  SendResult out;
  if (base::Error err = CheckUrl(url); !err.ok()) {
    out.error = std::move(err);
    return out;
  }

  Request req;
  req.method = "POST";
  req.url = url;
  // The size has to be read before body is moved into the request below.
  req.header.Set("Content-Length", std::to_string(body.size()));
  req.header.Set("Content-Type", "application/x-protobuf");
  req.header.Set("X-Orva-Api-Version", options.AppName);
  req.header.Set("X-Orva-Signature-Method", "hmac-sha1");
  req.header.Set("X-Orva-Compress-Type", options.CompressMethod);
  req.header.Set("Date", httpDate(now));
  req.body = std::move(body);

  if (options.Credentials == nullptr) {
    out.error = apierr::New(apierr::kSignatureError, "no credentials");
    return out;
  }
  // Signing follows the last header and the body, so that it works on the request as it will be
  // sent.
  if (base::Error err = signatureV2(req, *options.Credentials); !err.ok()) {
    out.error = apierr::New(apierr::kSignatureError, apierr::Text(err));
    return out;
  }
  if (options.HTTPClient == nullptr) {
    out.error = apierr::New(apierr::kHttpError, "no HTTP client");
    return out;
  }

  Response resp = options.HTTPClient->Do(req);
  // A negative status is how the client reports that no answer arrived; out.status keeps its 0.
  if (resp.status < 0) {
    out.error = apierr::New(apierr::kHttpError, apierr::Text(resp.error));
    return out;
  }
  out.status = resp.status;
  const std::string* declared = resp.header.Find("Content-Length");
  // A declared length of exactly "0" skips the read error and the body alike and gives the empty
  // record.
  if (declared == nullptr || *declared != "0") {
    // Tested before the body is parsed, so a body cut short is reported as a read error and not as
    // bad JSON.
    if (!resp.error.ok()) {
      out.response = responseMessage{};
      out.error = apierr::New(apierr::kHttpError,
                              StringPrintf("reading response body error, code=%d, error=%s",
                                           resp.status, apierr::Text(resp.error).c_str()));
      return out;
    }
    if (!resp.body.empty()) {
      base::Result<responseMessage> parsed = parseResponseMessage(resp.body);
      if (!parsed.ok()) {
        // The record stays absent here, while out.status already holds the answer's status.
        out.error = apierr::New(apierr::kHttpError,
                                StringPrintf("unmarshal response body error, code=%d, error=%s",
                                             resp.status, parsed.error().ToString().c_str()));
        return out;
      }
      out.response = std::move(parsed).value();
      return out;
    }
  }
  out.response = responseMessage{};
  return out;
}

}  // namespace orva
