#include "pkg/plugin/server_limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace plugin {
namespace {

// The call's setting when it is a limit, else the process's; values that are no limit set none.
TEST(ServerLimitsTest, ResponseLimitFromTheCallThenTheProcess) {
  struct Case {
    std::optional<std::string> setting;  // GF_RESPONSE_LIMIT of the call, absent when unset
    int64_t process;                     // GF_DATAPROXY_RESPONSE_LIMIT read at start
    int64_t want;
  } cases[] = {
      {std::nullopt, 0, 0},
      {std::nullopt, 5000, 5000},
      {"1000", 0, 1000},
      {"1000", 5000, 1000},  // the call's limit, lower than the process's
      {"9000", 5000, 9000},  // and higher
      {"+1000", 0, 1000},
      {"9223372036854775807", 0, INT64_MAX},
      {"0", 5000, 5000},
      {"0", 0, 0},
      {"-1", 5000, 5000},
      {"", 5000, 5000},
      {" 1000", 0, 0},
      {"1000 ", 0, 0},
      {"1e6", 0, 0},
      {"1_000", 0, 0},
      {"10.5", 0, 0},
      {"0x10", 0, 0},
      {"9223372036854775808", 0, 0},  // past 64 bits
      {"-", 0, 0},
      {std::nullopt, -5, 0},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> config = {{"GF_APP_URL", "http://grafana"}};
    if (c.setting) config["GF_RESPONSE_LIMIT"] = *c.setting;
    EXPECT_EQ(ServerLimitsOf(config, c.process).responseLimit, c.want)
        << "setting=" << c.setting.value_or("<unset>") << " process=" << c.process;
  }
}

// A whole number of 1 or more, up to 10; anything else leaves the data source's own count.
TEST(ServerLimitsTest, ConcurrentQueryCount) {
  struct Case {
    std::optional<std::string> setting;
    int own;
    int want;
  } cases[] = {
      {std::nullopt, 8, 8}, {"1", 8, 1},
      {"2", 8, 2},          {"10", 8, 10},
      {"11", 8, 10},        {"20", 8, 10},
      {"+3", 8, 3},         {"0", 8, 8},
      {"-4", 8, 8},         {"", 8, 8},
      {"three", 8, 8},      {"2.5", 8, 8},
      {" 2", 8, 8},         {"99999999999999999999", 8, 8},
      {std::nullopt, 1, 1}, {"4", 1, 4},
      {std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> config;
    if (c.setting) config["GF_CONCURRENT_QUERY_COUNT"] = *c.setting;
    EXPECT_EQ(ServerLimitsOf(config, 0, c.own).concurrentQueryCount, c.want)
        << "setting=" << c.setting.value_or("<unset>") << " own=" << c.own;
  }
}

TEST(ServerLimitsTest, ProcessLimitFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    int64_t want;
  } cases[] = {{nullptr, 0}, {"2048", 2048}, {"0", 0}, {"-2048", 0}, {"2k", 0}, {"", 0}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("GF_DATAPROXY_RESPONSE_LIMIT");
    } else {
      ::setenv("GF_DATAPROXY_RESPONSE_LIMIT", c.value, 1);
    }
    EXPECT_EQ(ResponseLimitFromEnvironment(), c.want) << (c.value ? c.value : "<unset>");
  }
  ::unsetenv("GF_DATAPROXY_RESPONSE_LIMIT");
}

}  // namespace
}  // namespace plugin
