// Resource bodies: each route's request body through the router of a data source whose keys
// are incomplete, so every call ends before the service is asked. The "validate" route takes its
// keys from the body and is only called when they are incomplete too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/silent_logger.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/resources.h"

namespace {

constexpr char kSecret[] = "fuzz-secret-XYZ";

class Collect final : public host::ResourceSender {
 public:
  base::Error Send(const host::CallResourceResponse& reply) override {
    replies.push_back(reply);
    return {};
  }
  std::vector<host::CallResourceResponse> replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  static const char* const kRoutes[] = {"projects", "logpools", "variable", "validate", "nowhere"};
  const std::string path = kRoutes[in.Byte() % 5];
  const std::string method = in.Bool() ? "POST" : "GET";
  const std::string body(in.Rest());

  if (path == "validate") {
    std::string endpoint, id, secret;
    base::Error err = plugin::ReadTextFields(
        body, {{"endpoint", &endpoint}, {"accesskeyid", &id}, {"accesskeysecret", &secret}});
    if (err.ok() && !id.empty() && !secret.empty()) return 0;  // would ask the endpoint
  }

  host::DataSourceInstanceSettings ds;
  ds.uid = "fuzz";
  ds.url = "http://127.0.0.1:1";
  ds.json_data = "{}";
  ds.decrypted_secure_json_data["accessKeySecret"] = kSecret;
  host::CallResourceRequest req;
  req.plugin_context.data_source_instance_settings = ds;
  req.path = path;
  req.method = method;
  req.url = path;
  req.body = body;

  auto instance = plugin::NewDatasource(host::Context(), ds, fuzz::SilentHostLogger());
  FUZZ_CHECK(instance.ok(), "the instance of a valid data source");
  Collect sender;
  base::Error err = (*instance)->CallResource(host::Context(), req, sender);
  FUZZ_CHECK(err.ok(), "the sender never fails here");
  FUZZ_CHECK(sender.replies.size() == 1, "one reply per call, got %zu", sender.replies.size());
  const host::CallResourceResponse& reply = sender.replies[0];
  FUZZ_CHECK(reply.status == 400 || reply.status == 404, "status %d", reply.status);
  FUZZ_CHECK(reply.body.rfind("{\"message\":\"", 0) == 0, "not an error reply");
  FUZZ_CHECK(reply.body.find(kSecret) == std::string::npos, "secret in a reply");

  // The reply writer escapes whatever text it is given.
  auto encoded = plugin::EncodeJSON(plugin::errorReply{body});
  if (encoded.ok()) {
    FUZZ_CHECK(encoded->find('\n') == std::string::npos && encoded->find('<') == std::string::npos,
               "unescaped byte in a reply");
  }
  return 0;
}
