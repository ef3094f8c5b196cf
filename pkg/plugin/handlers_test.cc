// The resource routes and the health check on the paths that need no service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/plugin_testing.h"

namespace plugin {
namespace {

using testing::CapturedLog;
using ::testing::ElementsAre;
using testing::KeptReplies;
using ::testing::StartsWith;

// Drives one Datasource made with default settings. The keys and URL under test travel in each
// request's plug-in context, so a test can vary them from call to call without a new instance.
class HandlersTest : public ::testing::Test {
 protected:
  // One resource call; returns its only reply.
  host::CallResourceResponse Call(std::string path, std::string body,
                                  std::map<std::string, std::string> secrets = kKeys,
                                  std::string url = "http://127.0.0.1:1") {
    host::CallResourceRequest req;
    req.path = std::move(path);
    req.method = "POST";
    req.body = std::move(body);
    host::DataSourceInstanceSettings settings;
    settings.uid = "uid-1";
    settings.url = std::move(url);
    settings.json_data = "{}";
    settings.decrypted_secure_json_data = std::move(secrets);
    req.plugin_context.data_source_instance_settings = settings;
    KeptReplies sender;
    // CallResource returns the sender's result, so success here means the reply was delivered; a
    // request answered with status 400 passes this check as well.
    EXPECT_THAT(ds_.CallResource(host::Context(), req, sender), base::IsOk());
    EXPECT_EQ(sender.replies.size(), 1u);
    // The size check above does not stop the function on failure, so an empty list must be caught
    // before its first element is read.
    return sender.replies.empty() ? host::CallResourceResponse{} : sender.replies[0];
  }

  // Static because a default argument of Call cannot use a non-static member. It may stand after
  // Call since default arguments are resolved in the complete class.
  static inline const std::map<std::string, std::string> kKeys = {{"accessKeyId", "AK-SECRETID"},
                                                                  {"accessKeySecret", "S3CR3T"}};
  CapturedLog log_;
  // Declared after log_, because the instance keeps a reference to that logger: members are built
  // in this order and destroyed in reverse, so the logger outlives the instance.
  Datasource ds_{models::PluginSettings{}, log_.logger()};
};

// The validate rows are sent with good stored keys and still report missing ones, which shows that
// this route checks the values in the body. Rows with an empty want_log expect no line beyond the
// one CallResource writes.
TEST_F(HandlersTest, FailuresBeforeAnyServiceCall) {
  struct Case {
    std::string path, body;
    std::string want_body;              // exact, or a prefix when it ends in "*"
    std::vector<std::string> want_log;  // messages after "CallResource called"
  } cases[] = {
      {"validate",
       "{}",
       R"({"message":"accessKeyId cannot be empty"})",
       {"handleValidate called", "handleValidate newClient failed"}},
      {"validate",
       R"({"endpoint":"  ","accessKeyId":"a","accessKeySecret":"b"})",
       R"({"message":"endpoint cannot be empty"})",
       {"handleValidate called", "handleValidate newClient failed"}},
      {"validate",
       R"({"accessKeyId":"a"})",
       R"({"message":"accessKeySecret cannot be empty"})",
       {"handleValidate called", "handleValidate newClient failed"}},
      {"validate", "", R"({"message":"invalid request: *)", {}},
      {"validate", "<html>", R"({"message":"invalid request: *)", {}},
      {"logpools", R"({"project":"  "})", R"({"message":"project cannot be empty"})", {}},
      {"logpools", "{}", R"({"message":"project cannot be empty"})", {}},
      {"logpools", R"({"project":7})", R"({"message":"invalid request: *)", {}},
      {"variable", "[1]", R"({"message":"invalid request: *)", {}},
      {"variable",
       R"({"query":"*","project":" ","logpool":"l"})",
       R"({"message":"project cannot be empty"})",
       {"handleVariableQuery parameters", "handleVariableQuery resolved range",
        "runLogQuery parameters", "runLogQuery project is empty",
        "handleVariableQuery runLogQuery failed"}},
      {"variable",
       R"({"query":"*","project":"p"})",
       R"({"message":"logpool cannot be empty"})",
       {"handleVariableQuery parameters", "handleVariableQuery resolved range",
        "runLogQuery parameters", "runLogQuery logpool is empty",
        "handleVariableQuery runLogQuery failed"}},
  };
  for (const auto& c : cases) {
    // All rows share one log, so the lines of the row before must go or they would be compared
    // again.
    log_.Clear();
    host::CallResourceResponse reply = Call(c.path, c.body);
    EXPECT_EQ(reply.status, 400) << c.path << " " << c.body;
    // The last character selects the comparison: for a want_body ending in "invalid request: *"
    // the star is cut off and the rest must open the reply, leaving the parser's wording free.
    // want_body must not be empty, as back() needs a character.
    if (c.want_body.back() == '*') {
      EXPECT_THAT(reply.body, StartsWith(c.want_body.substr(0, c.want_body.size() - 1))) << c.body;
    } else {
      EXPECT_EQ(reply.body, c.want_body) << c.body;
    }
    // The whole list of values is compared, so a second Content-Type value would fail too.
    EXPECT_EQ(reply.headers["Content-Type"], std::vector<std::string>{"application/json"});
    std::vector<std::string> messages = log_.Messages();
    // Stops the test on an empty log, since front() and erase() below need an element.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "CallResource called");
    // With the common first line removed, the remaining messages must equal want_log exactly, in
    // order and number; an added log line in a handler means a change to the table.
    messages.erase(messages.begin());
    EXPECT_EQ(messages, c.want_log) << c.path << " " << c.body;
  }
}

TEST_F(HandlersTest, ValidateLogsKeyLengthAndSecretPresenceButNeverTheKeys) {
  // The blank endpoint makes client creation fail after both keys have passed their checks, so the
  // call ends without reaching a service.
  Call("validate", R"({"endpoint":" ","accessKeyId":"AK-SECRETID","accessKeySecret":"S3CR3T"})");
  testing::LogLine line = log_.Find("handleValidate called");
  EXPECT_THAT(line.Keys(), ElementsAre("endpoint", "accessKeyLen", "hasSecret"));
  // "AK-SECRETID" has 11 characters; the log line carries this length in place of the key.
  EXPECT_EQ(line.Get("accessKeyLen"), "11");
  EXPECT_EQ(line.Get("hasSecret"), "true");
  log_.Clear();
  Call("validate", "{}");
  EXPECT_EQ(log_.Find("handleValidate called").Get("accessKeyLen"), "0");
  EXPECT_EQ(log_.Find("handleValidate called").Get("hasSecret"), "false");
  for (const std::string& raw : log_.raw()) {
    EXPECT_EQ(raw.find("AK-SECRETID"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("S3CR3T"), std::string::npos) << raw;
  }
}

// A query of blanks counts as a success with no rows: status 200, an empty JSON array and a
// logCount of 0. The "from" value "x" does not turn the reply into an error.
TEST_F(HandlersTest, VariableWithBlankQueryAnswersAnEmptyListWithoutTheService) {
  host::CallResourceResponse reply =
      Call("variable", R"({"query":"  ","project":"p","logpool":"l","from":"x"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[]");
  EXPECT_EQ(log_.Find("handleVariableQuery runLogQuery succeeded").Get("logCount"), "0");
  testing::LogLine params = log_.Find("handleVariableQuery parameters");
  // ElementsAre compares order as well as content, so moving a field in the log line fails here.
  EXPECT_THAT(params.Keys(),
              ElementsAre("uid", "rawBody", "project", "logpool", "queryText", "from", "to"));
  EXPECT_EQ(params.Text("uid"), "uid-1");
}

TEST_F(HandlersTest, ClientFailuresComeBeforeBodyChecksOfTheSearch) {
  // Broken stored settings win over a blank project.
  host::CallResourceResponse reply =
      Call("variable", R"({"query":"*","project":" "})", {{"accessKeyId", "a"}});
  EXPECT_EQ(reply.body, R"({"message":"accessKeySecret cannot be empty"})");
  // The body is not JSON, yet the reply is about the missing key and not about an invalid request.
  EXPECT_EQ(Call("projects", "not json at all", {}).body,
            R"({"message":"accessKeyId cannot be empty"})");
  // The body is valid here, so this shows only that the route takes its endpoint from the stored
  // URL.
  EXPECT_EQ(Call("logpools", R"({"project":"p"})", kKeys, " ").body,
            R"({"message":"endpoint cannot be empty"})");
}

// A client that cannot be made is reported inside the result: the call itself succeeds, the status
// is kError and the message is the unchanged error text.
TEST_F(HandlersTest, HealthCheckReportsClientFailuresAsErrorResults) {
  host::CheckHealthRequest req;
  host::DataSourceInstanceSettings settings;
  settings.uid = "u";
  settings.url = "http://x";
  settings.json_data = "{}";
  settings.decrypted_secure_json_data = {{"accessKeyId", "a"}};
  req.plugin_context.data_source_instance_settings = settings;
  base::Result<host::CheckHealthResult> r = ds_.CheckHealth(host::Context(), req);
  ASSERT_THAT(r, base::IsOk());
  EXPECT_EQ(r->status, host::HealthStatus::kError);
  EXPECT_EQ(r->message, "accessKeySecret cannot be empty");
  testing::LogLine called = log_.Find("CheckHealth called");
  EXPECT_THAT(called.Keys(), ElementsAre("endpoint", "uid", "hasAK", "hasSK"));
  // Only the presence of each key is logged; the secret is left out of the settings above, hence
  // false.
  EXPECT_EQ(called.Get("hasAK"), "true");
  EXPECT_EQ(called.Get("hasSK"), "false");
  EXPECT_EQ(log_.Find("CheckHealth newClient failed").Text("error"),
            "accessKeySecret cannot be empty");

  // Empty text is not valid JSON. The secret is still missing too, but the message is about the
  // settings, because they are parsed before the keys are checked.
  settings.json_data = "";
  req.plugin_context.data_source_instance_settings = settings;
  r = ds_.CheckHealth(host::Context(), req);
  ASSERT_THAT(r, base::IsOk());
  EXPECT_EQ(r->status, host::HealthStatus::kError);
  EXPECT_THAT(r->message, StartsWith("could not unmarshal datasource settings: "));
}

}  // namespace
}  // namespace plugin
