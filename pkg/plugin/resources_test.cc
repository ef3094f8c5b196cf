/*
 * Checks the router and the JSON replies with a sender that records what it is given in place of a
 * real stream. The fixture's logger writes into a vector, so a test can compare the replies and
 * the log lines of one call. Tests count the replies as well as reading them, which catches a call
 * that answers twice or not at all. The last test covers building a data source from its settings.
 */
#include "pkg/plugin/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_matchers.h"

namespace plugin {
namespace {

using ::base::HasErrorText;
using ::base::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps every reply; fails when told to.
class RecordingSender : public host::ResourceSender {
 public:
  // The reply is stored before the failure is returned, so a failed send is counted too.
  base::Error Send(const host::CallResourceResponse& reply) override {
    replies.push_back(reply);
    return fail ? base::MakeError("stream closed") : base::Error();
  }
  std::vector<host::CallResourceResponse> replies;
  bool fail = false;
};

class ResourcesTest : public ::testing::Test {
 protected:
  // The logger's callback appends to log_lines through `this`. Members are built in the order they
  // are declared, so log_lines must stay ahead of logger_ and ds_: it then exists before the first
  // line can be written and outlives both.
  ResourcesTest()
      : logger_([this](std::string_view l) { log_lines.emplace_back(l); }),
        ds_(models::PluginSettings{}, logger_) {}

  // Only the uid is set; there are no secrets and no URL, so a handler reached with this request
  // has nothing to call a service with.
  host::CallResourceRequest Request(std::string path, std::string method = "GET") {
    host::CallResourceRequest req;
    req.path = std::move(path);
    req.method = std::move(method);
    host::DataSourceInstanceSettings s;
    s.uid = "ds-uid";
    req.plugin_context.data_source_instance_settings = s;
    return req;
  }

  std::vector<std::string> log_lines;
  host::Logger logger_;
  Datasource ds_;
};

// Only the four route names, compared whole and case-sensitively, reach a handler.
TEST_F(ResourcesTest, PathsThatMatchNoRouteGetTheFixed404) {
  // Near misses of the real names: a slash before or after, capitals, an extra letter, a sub-path,
  // a query string. The empty path must fall through as well.
  const char* paths[] = {"",          "/validate", "validate/",  "Validate", "PROJECTS",
                         "logpools2", "variables", "projects/x", "unknown",  "validate?x=1"};
  for (const char* path : paths) {
    RecordingSender sender;
    log_lines.clear();
    EXPECT_THAT(ds_.CallResource(host::Context(), Request(path), sender), IsOk()) << path;
    ASSERT_EQ(sender.replies.size(), 1u) << path;
    EXPECT_EQ(sender.replies[0].status, 404) << path;
    EXPECT_EQ(sender.replies[0].body, "{\"message\":\"resource not found\"}") << path;
    // The body is 32 characters with no line break at the end; one would make it 33.
    EXPECT_EQ(sender.replies[0].body.size(), 32u);
    EXPECT_TRUE(sender.replies[0].headers.empty()) << path;
    // Just the router's call line: a 404 adds none of its own.
    EXPECT_EQ(log_lines.size(), 1u) << path;
  }
}

// The handlers need not succeed with these settings. What counts is that each sends one JSON reply
// whose status is not the router's 404.
TEST_F(ResourcesTest, RouteNamesReachTheirHandlersWithAnyMethod) {
  for (const char* path : {"validate", "projects", "logpools", "variable"}) {
    for (const char* method : {"GET", "POST"}) {
      RecordingSender sender;
      EXPECT_THAT(ds_.CallResource(host::Context(), Request(path, method), sender), IsOk());
      ASSERT_EQ(sender.replies.size(), 1u) << path;
      EXPECT_NE(sender.replies[0].status, 404) << path << " " << method;
      EXPECT_THAT(sender.replies[0].headers.at("Content-Type"), ElementsAre("application/json"));
    }
  }
}

TEST_F(ResourcesTest, EveryCallIsLoggedFirstWithPathMethodAndUid) {
  RecordingSender sender;
  ASSERT_THAT(ds_.CallResource(host::Context(), Request("nowhere", "POST"), sender), IsOk());
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_THAT(log_lines[0],
              StartsWith("{\"@level\":\"info\",\"@message\":\"CallResource called\","));
  // The three fields must come last and in this order, closed by a line break. What stands between
  // the message and the path is left open.
  EXPECT_THAT(log_lines[0],
              HasSubstr(",\"path\":\"nowhere\",\"method\":\"POST\",\"uid\":\"ds-uid\"}\n"));
}

TEST_F(ResourcesTest, FailingSenderErrorIsReturnedUnchanged) {
  RecordingSender sender;
  sender.fail = true;
  EXPECT_THAT(ds_.CallResource(host::Context(), Request("nowhere"), sender),
              HasErrorText("stream closed"));
  // One recorded reply shows that the router neither retries nor sends a second reply after the
  // failure.
  EXPECT_EQ(sender.replies.size(), 1u);
}

TEST_F(ResourcesTest, SendJSONWritesCompactEscapedJSONWithOneHeader) {
  struct Case {
    const char* name;
    JSONPayload payload;
    std::string want;
  } cases[] = {
      {"error reply escapes", errorReply{"bad \"x\" <y> & z"},
       "{\"message\":\"bad \\\"x\\\" \\u003cy\\u003e \\u0026 z\"}"},
      {"empty option list", std::vector<resourceOption>{}, "[]"},
      {"options", std::vector<resourceOption>{{"p1", "p1"}, {"a&b", "a&b"}},
       "[{\"label\":\"p1\",\"value\":\"p1\"},{\"label\":\"a\\u0026b\",\"value\":\"a\\u0026b\"}]"},
      {"variables", std::vector<variableQueryResponse>{{"v", "v"}},
       "[{\"text\":\"v\",\"value\":\"v\"}]"},
      {"empty variable list", std::vector<variableQueryResponse>{}, "[]"},
      {"string map sorted", std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}},
       "{\"a\":\"1\",\"b\":\"2\"}"},
  };
  for (const auto& c : cases) {
    RecordingSender sender;
    // sendJSON is called directly, so the payloads need no route or handler to produce them.
    EXPECT_THAT(ds_.sendJSON(sender, 200, c.payload), IsOk()) << c.name;
    ASSERT_EQ(sender.replies.size(), 1u) << c.name;
    EXPECT_EQ(sender.replies[0].status, 200) << c.name;
    EXPECT_EQ(sender.replies[0].body, c.want) << c.name;
    ASSERT_EQ(sender.replies[0].headers.size(), 1u) << c.name;
    EXPECT_THAT(sender.replies[0].headers.at("Content-Type"), ElementsAre("application/json"));
  }
}

TEST(NewDatasourceTest, ReturnsTheSettingsErrorUnchanged) {
  host::DataSourceInstanceSettings s;
  // A number where a string is expected makes the settings undecodable. Below, the same settings
  // with "1m" as a string are accepted, so the type alone causes the failure.
  s.json_data = "{\"timeInterval\":1}";
  auto r = NewDatasource(host::Context(), s);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().ToString(), StartsWith("could not unmarshal datasource settings: "));

  s.json_data = "{\"timeInterval\":\"1m\"}";
  auto ok = NewDatasource(host::Context(), s);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ((*ok)->settings().TimeInterval, "1m");
}

}  // namespace
}  // namespace plugin
