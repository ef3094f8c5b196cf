// pkg/models/settings.h
//
// The data source's settings model: what the host keeps for one configured data source, read into
// PluginSettings. The endpoint is the data source's URL and is not part of the model.
//
// Thread safety: LoadPluginSettings is a pure function; a PluginSettings is never changed after
// the parse and may be read from any number of threads.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "host/server/types.h"

namespace models {

// The decrypted keys. Secrets: never log them or put them in an error text.
struct SecretPluginSettings {
  std::string AccessKeyID;      // secure setting "accessKeyId"; empty when absent
  std::string AccessKeySecret;  // secure setting "accessKeySecret"; empty when absent
};

struct PluginSettings {
  std::string TimeInterval;  // JSON settings key "timeInterval"; read, used by no operation
  std::shared_ptr<const SecretPluginSettings> Secrets;  // always set after a successful parse
};

// Reads the JSON settings and the decrypted secure settings of a data source.
//
// The JSON settings must be one JSON value: an object (its key "timeInterval", matched without
// regard to letter case, fills TimeInterval when it is a string and is skipped when null; other
// keys are ignored) or null (nothing is read). Empty input, malformed JSON, another top-level
// type or a "timeInterval" of another JSON type fails with
// "could not unmarshal datasource settings: <the decoder's description>", whose cause is the
// decoder's error (code "JsonDecodeError").
base::Result<PluginSettings> LoadPluginSettings(const host::DataSourceInstanceSettings& settings);

// The code of the decoder's error inside the failure of LoadPluginSettings.
inline constexpr char kJSONDecodeError[] = "JsonDecodeError";

}  // namespace models
