/*
 * Checks how clients are built, from explicit values and from a call's settings, mainly by
 * comparing error texts, so a changed check order or wording fails here. The value tests call
 * newClientFromValues directly; the settings tests go through newClient with a plug-in context put
 * together by Context(). No test asks a client to send a request, so the endpoints need not
 * answer.
 */
#include "pkg/plugin/client_from_settings.h"

#include <gtest/gtest.h>

#include "base/error_matchers.h"
#include "base/process_counts.h"

namespace plugin {
namespace {

// The first row leaves all three values empty and expects the access key's error; the second fills
// in only that key and gets the secret's. The bytes E3 80 80 are the ideographic space U+3000, so
// a blank endpoint is not just an ASCII matter.
TEST(NewClientFromValuesTest, ChecksInOrder) {
  struct Case {
    std::string_view endpoint, ak, sk, want;  // want "" = a client
  } cases[] = {
      {"", "", "", "accessKeyId cannot be empty"},
      {"", "a", "", "accessKeySecret cannot be empty"},
      {" \t", "a", "b", "endpoint cannot be empty"},
      {"\xE3\x80\x80", "a", "b", "endpoint cannot be empty"},
      {"http://h ", "a", "b", ""},
      {"http://h", " ", " ", ""},  // keys are tested for length only
  };
  for (const auto& c : cases) {
    base::Result<ClientPtr> client = newClientFromValues(c.endpoint, c.ak, c.sk);
    if (c.want.empty()) {
      ASSERT_THAT(client, base::IsOk()) << c.endpoint;
      EXPECT_EQ((*client)->options()->Endpoint, c.endpoint);  // not trimmed
      EXPECT_EQ((*client)->options()->AccessKey, c.ak);
      EXPECT_FALSE((*client)->hasWorker());
    } else {
      EXPECT_THAT(client, base::HasErrorText(std::string(c.want))) << c.endpoint;
    }
  }
}

host::PluginContext Context(std::string json, std::map<std::string, std::string> secrets,
                            std::string url) {
  host::PluginContext ctx;
  host::DataSourceInstanceSettings ds;
  ds.json_data = std::move(json);
  ds.decrypted_secure_json_data = std::move(secrets);
  ds.url = std::move(url);
  ctx.data_source_instance_settings = ds;
  return ctx;
}

TEST(NewClientTest, ReadsTheCallsSettings) {
  EXPECT_THAT(newClient(Context("{}", {}, "http://h")),
              base::HasErrorText("accessKeyId cannot be empty"));
  EXPECT_THAT(newClient(Context("{}", {{"accessKeyId", "a"}}, "")),
              base::HasErrorText("accessKeySecret cannot be empty"));
  base::Result<ClientPtr> bad = newClient(Context("{\"timeInterval\":5}", {}, ""));
  ASSERT_FALSE(bad.ok());
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test;
  // the parser's own text after it is left open.
  EXPECT_EQ(bad.error().ToString().rfind("could not unmarshal datasource settings: ", 0), 0u);
  // Without a data source newClient falls back to empty settings, and their parse fails.
  EXPECT_FALSE(newClient(host::PluginContext{}).ok());
  base::Result<ClientPtr> good =
      newClient(Context("{}", {{"accessKeyId", "a"}, {"accessKeySecret", "b"}}, "http://h/x"));
  ASSERT_THAT(good, base::IsOk());
  EXPECT_EQ((*good)->options()->Endpoint, "http://h/x");
}

TEST(NewClientTest, ClientsLeaveNoThreadsOrDescriptorsBehind) {
  const int threads = base::ThreadCount();
  const int fds = base::OpenFdCount();
  // Each client is dropped at the end of its round, so even one thread or descriptor left per
  // client would add up to 200.
  for (int i = 0; i < 200; ++i) {
    base::Result<ClientPtr> c = newClientFromValues("http://127.0.0.1:1", "a", "b");
    ASSERT_THAT(c, base::IsOk());
  }
  EXPECT_EQ(base::ThreadCount(), threads);
  EXPECT_EQ(base::OpenFdCount(), fds);
}

}  // namespace
}  // namespace plugin
