#include "pkg/models/settings.h"

#include <simdjson.h>

#include <cctype>
#include <string_view>

#include "pkg/models/json_kind.h"

namespace models {
namespace {

constexpr std::string_view kTimeIntervalKey = "timeInterval";

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

base::Error DecodeError(std::string message) {
  return base::Error(kJSONDecodeError, std::move(message));
}

// Decodes the JSON settings into `out`.
base::Error Decode(std::string_view json, PluginSettings& out) {
  if (BlankJSON(json)) return DecodeError("unexpected end of JSON input");

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::error_code code = parser.parse(json.data(), json.size()).get(root);
  if (code != simdjson::SUCCESS) {
    return DecodeError(std::string("invalid JSON: ") + simdjson::error_message(code));
  }
  if (root.type() == simdjson::dom::element_type::NULL_VALUE) return {};
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) {
    return DecodeError("cannot unmarshal " + std::string(JSONKindName(root.type())) +
                       " into settings of type object");
  }
  base::Error type_error;
  for (auto field : obj) {
    if (!EqualFoldASCII(field.key, kTimeIntervalKey)) continue;
    auto type = field.value.type();
    if (type == simdjson::dom::element_type::NULL_VALUE) continue;
    std::string_view text;
    if (field.value.get_string().get(text) != simdjson::SUCCESS) {
      // As the standard decoder does, the first type error is reported and the rest is read.
      if (type_error.ok()) {
        type_error = DecodeError("cannot unmarshal " + std::string(JSONKindName(type)) +
                                 " into field \"timeInterval\" of type string");
      }
      continue;
    }
    out.TimeInterval = std::string(text);
  }
  return type_error;
}

std::string SecureValue(const host::DataSourceInstanceSettings& settings, const char* key) {
  auto it = settings.decrypted_secure_json_data.find(key);
  return it == settings.decrypted_secure_json_data.end() ? std::string() : it->second;
}

}  // namespace

base::Result<PluginSettings> LoadPluginSettings(const host::DataSourceInstanceSettings& settings) {
  PluginSettings out;
  base::Error err = Decode(settings.json_data, out);
  if (!err.ok()) return base::Wrap(err, "could not unmarshal datasource settings");

  auto secrets = std::make_shared<SecretPluginSettings>();
  secrets->AccessKeyID = SecureValue(settings, "accessKeyId");
  secrets->AccessKeySecret = SecureValue(settings, "accessKeySecret");
  out.Secrets = std::move(secrets);
  return out;
}

}  // namespace models
