// The URL parser alone: the endpoint of the settings, escaping and query texts, and the URL of an
// action path in both styles; without options, a client or a signature (url_endpoint builds
// whole signed requests from the same inputs).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string endpoint(in.Piece());
  const std::string api(in.Piece());
  const std::string rest(in.Rest());

  // Parsing: a parsed URL gives its parts and a request line.
  if (auto u = orva::parseUrl(endpoint); u.ok()) {
    (void)u->hostname();
    (void)u->port();
    FUZZ_CHECK(!u->requestUri().empty(), "empty request URI");
  } else {
    FUZZ_CHECK(u.error().ToString().rfind("parse \"", 0) == 0, "%s", u.error().ToString().c_str());
  }

  // Escaping round trip: queryEscape then unescape gives the text back.
  auto back = orva::unescape(orva::queryEscape(rest), true);
  FUZZ_CHECK(back.ok() && *back == rest, "queryEscape does not read back");
  (void)orva::unescape(rest, false);

  // Query texts: encoding a parsed query and parsing it again keeps every value.
  const std::string encoded = orva::encodeQuery(orva::parseQuery(rest));
  FUZZ_CHECK(orva::encodeQuery(orva::parseQuery(encoded)) == encoded, "encodeQuery is not stable");

  // The URL of an action path, in the style the endpoint asks for.
  const std::string url = orva::makeApiEndPoint(endpoint, api);
  if (orva::isOpenApiUrl(endpoint)) {
    FUZZ_CHECK(url.find("Version=2020-07-31") != std::string::npos, "gateway URL %s", url.c_str());
  }
  return 0;
}
