/*
 * Works out one call's limits from the settings Grafana sent, falling back on the values the data
 * source holds. For the response limit, 0 stands both for "no limit" and for text that is no
 * limit, and that 0 is what brings in the fallback.
 */
#include "pkg/plugin/server_limits.h"

#include <algorithm>
#include <cstdlib>

#include "pkg/plugin/text.h"

namespace plugin {
namespace {

// The result points into `config` and is valid only while that map lives unchanged; null means the
// key is absent.
const std::string* Setting(const std::map<std::string, std::string>& config, std::string_view key) {
  auto it = config.find(std::string(key));
  return it == config.end() ? nullptr : &it->second;
}

}  // namespace

int64_t ParseResponseLimit(std::string_view text) {
  int64_t n = 0;
  return ParseInt64(text, n) && n > 0 ? n : 0;
}

int64_t ResponseLimitFromEnvironment() {
  const char* value = std::getenv(std::string(kResponseLimitVariable).c_str());
  return value == nullptr ? 0 : ParseResponseLimit(value);
}

ServerLimits ServerLimitsOf(const std::map<std::string, std::string>& grafana_config,
                            int64_t process_response_limit, int query_count) {
  ServerLimits limits;
  const std::string* limit = Setting(grafana_config, kResponseLimitSetting);
  limits.responseLimit = limit != nullptr ? ParseResponseLimit(*limit) : 0;
  // A "0" from the call therefore does not lift the process's limit: "0" with 5000 gives 5000. A
  // negative process value counts as none.
  if (limits.responseLimit == 0)
    limits.responseLimit = std::max<int64_t>(process_response_limit, 0);

  // At least 1, so that the queries of a call can run at all.
  limits.concurrentQueryCount = std::max(query_count, 1);
  int64_t count = 0;
  if (const std::string* text = Setting(grafana_config, kConcurrentQueryCountSetting);
      text != nullptr && ParseInt64(*text, count) && count >= 1) {
    // The cap is applied in 64 bits before the cast, so 5000000000 becomes 10 and is not cut down
    // by the narrowing.
    limits.concurrentQueryCount =
        static_cast<int>(std::min<int64_t>(count, kMaxConcurrentQueryCount));
  }
  return limits;
}

}  // namespace plugin
