// pkg/plugin/server_limits.h
//
// The limits a Grafana server sets for the calls of its plug-ins, as they apply to one call.
// Grafana sends its settings with every call (PluginContext::grafana_config); two of them bound
// what a call may cost:
//
//   response limit          "GF_RESPONSE_LIMIT" (Grafana's [dataproxy] response_limit), in
//                           bytes: every request the call sends to the service (searches, health
//                           checks, editor calls) reads at most that much of an answer's body;
//                           past it the request fails with "error: http: response body too
//                           large, response limit is set to: N". When the call's value is not a
//                           limit, the process's "GF_DATAPROXY_RESPONSE_LIMIT", read when the
//                           plug-in starts, applies. A value that is 0, negative or not a whole
//                           number sets no limit.
//   concurrent query count  "GF_CONCURRENT_QUERY_COUNT" (Grafana's [query]
//                           concurrent_query_count): the most queries of one QueryData call that
//                           run at once, when it is a whole number of 1 or more (above 10 it
//                           counts as 10); otherwise the data source's own, 8.
//
// Whole numbers are read as Go reads them: an optional sign and decimal digits, nothing else.
//
// Thread safety: pure functions (ResponseLimitFromEnvironment reads the environment).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace plugin {

inline constexpr std::string_view kResponseLimitSetting = "GF_RESPONSE_LIMIT";
inline constexpr std::string_view kResponseLimitVariable = "GF_DATAPROXY_RESPONSE_LIMIT";
inline constexpr std::string_view kConcurrentQueryCountSetting = "GF_CONCURRENT_QUERY_COUNT";
// The queries of a call that run at once unless Grafana says otherwise, and the most it may say.
inline constexpr int kDefaultConcurrentQueryCount = 8;
inline constexpr int kMaxConcurrentQueryCount = 10;

// What holds for one call.
struct ServerLimits {
  int64_t responseLimit = 0;  // bytes of an answer's body; 0: no limit
  int concurrentQueryCount = kDefaultConcurrentQueryCount;
};

// A response limit as written: the bytes when it is a whole number above 0, else 0 (no limit).
int64_t ParseResponseLimit(std::string_view text);

// GF_DATAPROXY_RESPONSE_LIMIT of the process's environment, read now: 0 when unset or not a limit.
int64_t ResponseLimitFromEnvironment();

// The limits of a call that came with `grafana_config`, on a data source whose own defaults are
// `process_response_limit` (ResponseLimitFromEnvironment() at start) and `query_count`.
ServerLimits ServerLimitsOf(const std::map<std::string, std::string>& grafana_config,
                            int64_t process_response_limit,
                            int query_count = kDefaultConcurrentQueryCount);

}  // namespace plugin
