// Settings JSON: the data source's JSON settings as the host sends them, with secure settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pkg/models/settings.h"

// Loads plugin settings from input JSON, with or without secure values. A success must keep the
// secret; a failure must have the fixed prefix, a JSON decode error as its cause, and no secret in
// its text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  host::DataSourceInstanceSettings s;
  s.uid = "fuzz";
  s.url = "http://127.0.0.1:1";
  const bool with_secrets = in.Bool();
  if (with_secrets) {
    // The id runs to the next 0xFF; without one it takes all remaining bytes and json_data ends up
    // empty. The flag byte is already consumed by then.
    s.decrypted_secure_json_data["accessKeyId"] = std::string(in.Piece());
    s.decrypted_secure_json_data["accessKeySecret"] = "fuzz-secret-XYZ";
  }
  s.json_data = std::string(in.Rest());

  base::Result<models::PluginSettings> r = models::LoadPluginSettings(s);
  if (r.ok()) {
    FUZZ_CHECK(r->Secrets != nullptr, "no secrets record after a successful parse");
    if (with_secrets) FUZZ_CHECK(r->Secrets->AccessKeySecret == "fuzz-secret-XYZ", "secret lost");
    return 0;
  }
  const std::string text = r.error().ToString();
  FUZZ_CHECK(text.rfind("could not unmarshal datasource settings: ", 0) == 0, "%s", text.c_str());
  FUZZ_CHECK(r.error().cause() != nullptr && r.error().cause()->code() == models::kJSONDecodeError,
             "cause code");
  FUZZ_CHECK(text.find("fuzz-secret-XYZ") == std::string::npos, "secret in the error text");
  return 0;
}
