// Secrets stay secret: the plug-in process answers every kind of call, successful and failing,
// with recognisable keys, and no piece of a secret appears in any stderr or stdout line, error
// text, reply or frame. TLS peer verification is on: a loopback server whose certificate the
// system does not trust is refused before any request reaches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/error_matchers.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

using ::testing::HasSubstr;

// The key ID is no secret and is not searched for. The three secrets are long and irregular, so
// that six bytes of one do not turn up in ordinary text by chance.
constexpr char kKeyId[] = "AKIDrecognisable4711";
constexpr char kSecret[] = "Zq7tE6eW1yB5iZ2uX9aF";
constexpr char kWrongSecret[] = "Wj4zL5rD5aT2nV1uD3rO";
constexpr char kTypedSecret[] = "Tn8wH1bW4sV0rW1vC5lQ";
// One hour, in milliseconds; the two logs below lie 10 and 70 seconds after its start, so a
// successful query has rows to return.
constexpr int64_t kFromMs = 1797238800000;
constexpr int64_t kToMs = 1797242400000;

constexpr char kData[] = R"json({"Projects":[{"ProjectName":"shop","Description":"d","LogPools":[
  {"LogPoolName":"series","Logs":[
   {"__time__":1797238810,"time":"2026-12-14T09:00:10Z","host":"a","cnt":"4","msg":"ok"},
   {"__time__":1797238870,"time":"2026-12-14T09:01:10Z","host":"b","cnt":"2","msg":"ok"}]}]}]})json";

// Every text that left the plug-in, in one place.
struct Seen {
  std::vector<std::string> texts;
  // The label is searched along with the text, and a failure prints it to tell which output held
  // the piece.
  void Add(const std::string& what, const std::string& text) {
    texts.push_back(what + ": " + text);
  }
};

// Fails for every window of 6 bytes of `secret` found in any text.
void ExpectNoPieceOf(const std::string& secret, const Seen& seen) {
  // Windows catch a secret that was cut short or partly masked. A 20-byte secret gives 15 windows,
  // starting at 0 to 14; a fragment of five bytes or fewer goes unnoticed.
  constexpr size_t kWindow = 6;
  for (const std::string& text : seen.texts) {
    for (size_t i = 0; i + kWindow <= secret.size(); ++i) {
      const std::string piece = secret.substr(i, kWindow);
      if (text.find(piece) != std::string::npos) {
        ADD_FAILURE() << "\"" << piece << "\" of a secret in " << text.substr(0, 400);
        // One failure for each text is enough; the search goes on with the next text.
        break;
      }
    }
  }
}

// Runs the plug-in process against a mock service. Query, Health and Resource each make one call
// and put the texts that came back into seen_ before returning the reply, so a test checks the
// outcome while the evidence gathers. Finish ends the process and adds its stderr and stdout;
// ExpectNoPieceOf belongs after it, or those lines are missed.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = kData;
    mock_ = std::make_unique<mockorva::MockOrva>(config);
    ASSERT_THAT(mock_->Start(), base::IsOk());
    auto p = testhost::PluginProcess::Start({ZO_PLUGIN_EXE, {}, true, std::chrono::seconds(60)});
    ASSERT_THAT(p, base::IsOk());
    plugin_ = std::move(p).value();
  }

  // The key ID is the same in every source, so a rejected source differs from a good one only in
  // its secret or its URL.
  testhost::DataSource Source(const std::string& url, const std::string& secret) const {
    testhost::DataSource ds;
    ds.uid = "keys-under-test";
    ds.url = url;
    ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", secret}};
    return ds;
  }

  pluginv2::DataResponse Query(const testhost::DataSource& ds, const std::string& json) {
    pluginv2::QueryDataResponse resp;
    grpc::Status st = testhost::QueryData(*plugin_, testhost::DataSourceContext(ds), {json},
                                          kFromMs, kToMs, &resp);
    seen_.Add("query call status", st.error_message());
    // A failed search must still be a successful gRPC call: its error is expected inside the
    // response for "A".
    EXPECT_TRUE(st.ok()) << st.error_message();
    pluginv2::DataResponse dr =
        resp.responses().count("A") ? resp.responses().at("A") : pluginv2::DataResponse();
    seen_.Add("query error", dr.error());
    for (const std::string& f : dr.frames()) seen_.Add("frame", f);
    seen_.Add("json meta", dr.jsonmeta());
    return dr;
  }
  pluginv2::CheckHealthResponse Health(const testhost::DataSource& ds) {
    pluginv2::CheckHealthResponse resp;
    grpc::Status st = testhost::CheckHealth(*plugin_, testhost::DataSourceContext(ds), &resp);
    seen_.Add("health status", st.error_message());
    seen_.Add("health message", resp.message());
    seen_.Add("health details", resp.jsondetails());
    return resp;
  }
  // A reply may come as several messages. All bodies and headers are recorded, but only the first
  // message is returned; with none, the default reply has code 0 and matches neither 200 nor 400.
  pluginv2::CallResourceResponse Resource(const testhost::DataSource& ds, const std::string& path,
                                          const std::string& body) {
    testhost::ResourceReply r =
        testhost::CallResource(*plugin_, testhost::DataSourceContext(ds), "POST", path, body);
    seen_.Add("resource status", r.status.error_message());
    for (const auto& m : r.messages) {
      seen_.Add("resource body", m.body());
      for (const auto& [name, values] : m.headers()) {
        for (const auto& v : values.values()) seen_.Add("resource header " + name, v);
      }
    }
    return r.messages.empty() ? pluginv2::CallResourceResponse() : r.messages[0];
  }

  // Ends the plug-in and adds everything it wrote.
  void Finish() {
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(5));
    plugin::Empty in, out;
    (void)plugin_->controller().Shutdown(&cc, in, &out);
    // The output is read only after the process has ended, so that lines written during shutdown
    // are included.
    EXPECT_THAT(plugin_->Wait(std::chrono::seconds(10)), base::IsOk());
    for (const std::string& line : plugin_->StderrLines()) seen_.Add("stderr", line);
    seen_.Add("stdout", plugin_->StdoutAfterHandshake());
  }

  std::unique_ptr<mockorva::MockOrva> mock_;
  // Declared after mock_ and therefore destroyed before it: the plug-in goes while its service
  // still exists.
  std::unique_ptr<testhost::PluginProcess> plugin_;
  Seen seen_;
};

TEST_F(SecretsTest, NoPieceOfASecretLeavesThePlugin) {
  const testhost::DataSource good = Source(mock_->DirectEndpoint(), kSecret);
  const testhost::DataSource gateway = Source(mock_->GatewayEndpoint(), kSecret);
  const testhost::DataSource wrong = Source(mock_->DirectEndpoint(), kWrongSecret);
  // Two failures before any answer: a port where no server is expected, and a port that is not a
  // number. Both sources carry the real secret, which an error quoting the request could reveal.
  const testhost::DataSource refused = Source("http://127.0.0.1:1", kSecret);
  const testhost::DataSource bad_url = Source("http://127.0.0.1:x/", kSecret);

  for (const char* format : {"table", "time_series", "categorical"}) {
    // For "table" this gives
    // {"queryText":"*","project":"shop","logpool":"series","format":"table"}.
    const std::string q = std::string(R"({"queryText":"*","project":"shop","logpool":"series",)") +
                          R"("format":")" + format + "\"}";
    EXPECT_EQ(Query(good, q).error(), "") << format;
    EXPECT_EQ(Query(gateway, q).error(), "") << format;
    EXPECT_NE(Query(wrong, q).error(), "") << format;
  }
  EXPECT_NE(Query(refused, R"({"queryText":"*","project":"shop","logpool":"series"})").error(), "");
  EXPECT_NE(Query(bad_url, R"({"queryText":"*","project":"shop","logpool":"series"})").error(), "");
  // Makes a query with the right keys fail on an HTML error page, so the error path also runs with
  // the real secret.
  mock_->Push("GetLogs", mockorva::Fault::Html(502));
  EXPECT_NE(Query(good, R"({"queryText":"*","project":"shop","logpool":"series"})").error(), "");

  EXPECT_EQ(Health(good).status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(Health(wrong).status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_EQ(Health(refused).status(), pluginv2::CheckHealthResponse::ERROR);

  EXPECT_EQ(Resource(good, "projects", "").code(), 200);
  EXPECT_EQ(Resource(wrong, "projects", "").code(), 400);
  EXPECT_EQ(Resource(good, "logpools", R"({"project":"shop"})").code(), 200);
  EXPECT_EQ(
      Resource(good, "variable", R"({"query":"*","project":"shop","logpool":"series"})").code(),
      200);
  // The settings page sends typed-in keys in the body.
  const std::string typed = std::string(R"({"endpoint":")") + mock_->DirectEndpoint() +
                            R"(","accessKeyId":")" + kKeyId + R"(","accessKeySecret":")";
  EXPECT_EQ(Resource(good, "validate", typed + kSecret + "\"}").code(), 200);
  // The data source itself holds the right secret, so 400 shows that the keys in the body are the
  // ones tried.
  EXPECT_EQ(Resource(good, "validate", typed + kTypedSecret + "\"}").code(), 400);
  // Without the closing brace the body is not valid JSON, and a parse error that quoted its input
  // would expose the typed key.
  EXPECT_EQ(Resource(good, "validate", typed + kTypedSecret + "\"").code(), 400);  // cut off

  Finish();
  // Keeps the search from passing over too little text. The calls give at least 53 entries: 12
  // queries and 3 health checks with three each, 7 resource calls with one each, and stdout.
  ASSERT_GT(seen_.texts.size(), 40u);
  ExpectNoPieceOf(kSecret, seen_);
  ExpectNoPieceOf(kWrongSecret, seen_);
  ExpectNoPieceOf(kTypedSecret, seen_);
}

// A throw-away self-signed certificate for 127.0.0.1, made with the openssl tool.
struct SelfSigned {
  std::string dir, cert, key;
  bool ok = false;
  // `ok` stays false if either the directory or the certificate cannot be made; the test asserts
  // it before using the paths.
  SelfSigned() {
    char tmpl[] = "/tmp/zo-secrets-tls-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // subjectAltName matches the address the client connects to, which leaves missing trust as the
    // reason for refusal.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  // The files go first, since rmdir removes only an empty directory.
  ~SelfSigned() {
    std::remove(cert.c_str());
    std::remove(key.c_str());
    rmdir(dir.c_str());
  }
};

TEST_F(SecretsTest, CertificateTheSystemDoesNotTrustIsRefused) {
  SelfSigned tls;
  ASSERT_TRUE(tls.ok) << "openssl could not make a certificate";
  httplib::SSLServer server(tls.cert.c_str(), tls.key.c_str());
  ASSERT_TRUE(server.is_valid());
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> requests{0};
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(R"({"Total":0,"Logs":[]})", "application/json");
  });
  // Binding before the thread starts makes the port known and lets early connections queue until
  // the server accepts them.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop(), hence the thread. From here to the join only EXPECT is
  // used: an ASSERT would return early and destroy a joinable std::thread, which terminates the
  // program.
  std::thread serving([&] { server.listen_after_bind(); });

  const testhost::DataSource ds = Source("https://127.0.0.1:" + std::to_string(port), kSecret);
  const pluginv2::DataResponse dr =
      Query(ds, R"({"queryText":"*","project":"shop","logpool":"series"})");
  EXPECT_EQ(dr.status(), 400);
  // The wording tells a refused certificate from other failures, such as a server that could not
  // be reached.
  EXPECT_THAT(dr.error(), HasSubstr("certificate"));
  EXPECT_EQ(Health(ds).status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_EQ(requests.load(), 0) << "a request got through an untrusted certificate";

  server.stop();
  serving.join();
  Finish();
  ExpectNoPieceOf(kSecret, seen_);
}

}  // namespace
