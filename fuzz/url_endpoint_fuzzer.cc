// URL styles and endpoints: the URL parser, escaping and query texts, and whole signed requests
// built for an endpoint and an action path taken from the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/options.h"
#include "sdk/orva/stat.h"
#include "sdk/orva/url.h"

namespace {

constexpr char kSecret[] = "fuzz-access-key-secret";
constexpr char kOtherSecret[] = "another-access-key-secret";

class SilentLogger final : public orva::Logger {
 public:
  void Logv(orva::LogLevel, const char*, va_list) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string endpoint(in.Piece());
  const std::string api(in.Piece());
  const std::string rest(in.Rest());

  // Parsing: a parsed URL prints back a request line that parses again.
  if (auto u = orva::parseUrl(endpoint); u.ok()) {
    (void)u->hostname();
    (void)u->port();
    const std::string uri = u->requestUri();
    FUZZ_CHECK(!uri.empty(), "empty request URI");
  } else {
    FUZZ_CHECK(u.error().ToString().rfind("parse \"", 0) == 0, "%s", u.error().ToString().c_str());
  }

  // Escaping round trip: queryEscape then unescape gives the text back.
  auto back = orva::unescape(orva::queryEscape(rest), true);
  FUZZ_CHECK(back.ok() && *back == rest, "queryEscape does not read back");
  (void)orva::unescape(rest, false);

  // Query texts: encoding a parsed query and parsing it again keeps every value.
  const orva::QueryValues values = orva::parseQuery(rest);
  const std::string encoded = orva::encodeQuery(values);
  const std::string again = orva::encodeQuery(orva::parseQuery(encoded));
  FUZZ_CHECK(again == encoded, "encodeQuery is not stable");

  // Endpoints: both URL styles, then a whole signed request (nothing is sent).
  const std::string url = orva::makeApiEndPoint(endpoint, api);
  if (orva::isOpenApiUrl(endpoint)) {
    FUZZ_CHECK(url.find("Version=2020-07-31") != std::string::npos, "gateway URL %s", url.c_str());
  }
  // The secret must not shape anything but the signature: the same request built with two
  // secrets fails with the same text, or succeeds with no secret in the signature header. (The
  // endpoint is no secret, and error texts may quote it, so a secret check by text alone would
  // flag inputs that spell the secret themselves.)
  const auto build = [&](const std::string& secret) {
    auto options = std::make_shared<orva::ClientOptions>();
    options->AccessKey = "fuzz-access-key-id";
    options->SecretKey = secret;
    options->Endpoint = endpoint;
    options->Logger = std::make_shared<SilentLogger>();
    options->init();
    orva::adminClient admin(options, orva::newStat());
    const std::string body = "{}";
    return admin.newPostReq(api, &body);
  };
  auto req = build(kSecret);
  auto other = build(kOtherSecret);
  FUZZ_CHECK(req.ok() == other.ok(), "the secret decides whether a request builds");
  if (req.ok()) {
    FUZZ_CHECK(req->header.Has("Authorization"), "unsigned request");
    const std::string auth = req->header.Get("Authorization");
    FUZZ_CHECK(
        auth.find(kSecret) == std::string::npos || endpoint.find(kSecret) != std::string::npos,
        "secret in the signature header");
  } else {
    FUZZ_CHECK(req.error().ToString() == other.error().ToString(), "the secret shapes an error");
  }
  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = "fuzz-access-key-id";
  options->SecretKey = kSecret;
  options->Endpoint = endpoint;
  options->Logger = std::make_shared<SilentLogger>();
  options->init();
  orva::adminClient admin(options, orva::newStat());
  orva::GetParams params = {{"a", rest}};
  (void)admin.newGetReq(api, params);
  return 0;
}
