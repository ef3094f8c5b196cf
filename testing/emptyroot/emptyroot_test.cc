// The self-contained executables of the plug-in folder, each run in an otherwise empty root:
// nothing but the plug-in folder, /tmp, /etc/hosts and an empty /etc/resolv.conf (and, for the
// arm64 executable, the user-mode emulator that runs it). The fake host starts it through
// chroot (or `unshare -r chroot` when the tests do not run as root) and talks to it as Grafana
// does; the mock service listens on loopback outside the root, under a host name only that
// root's /etc/hosts knows. HTTPS goes to a second mock service, serving TLS with a test CA's
// certificate; the CA lies where another distribution keeps its bundle; a root without any CA
// certificate must fail HTTPS with an error that names where it looked.
//
// The executables come from the dist folder (make dist): ZO_DIST_DIR in the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/mockorva/mock_orva.h"
#include "testing/mockorva/test_pki.h"
#include "testing/testhost/testhost.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr char kHostName[] = "orva.test";  // only the root's /etc/hosts knows it
constexpr int64_t kT0 = 1797238800;        // 2026-12-14T09:00:00Z
constexpr char kData[] = R"json({"Projects":[{"ProjectName":"shop","LogPools":[
  {"LogPoolName":"web","Logs":[
    {"__time__":1797238810,"level":"info","path":"/checkout","ms":12},
    {"__time__":1797238870,"level":"error","path":"/cart","ms":250}]}]}]})json";

struct Arch {
  const char* name;
  bool emulated;  // run by qemu-aarch64-static inside the root
};

// An otherwise empty root for one executable. `caPath` (a path inside the root, or empty)
// receives `caPem`.
class EmptyRoot {
 public:
  EmptyRoot(const std::string& executable, bool emulated, const std::string& caPath = "",
            const std::string& caFile = "") {
    if (!fs::exists(executable)) return;  // ok() is false
    char tmpl[] = "/tmp/zo-root-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    fs::create_directories(dir_ + "/zavorva-dsapp-datasource");
    fs::create_directories(dir_ + "/etc");
    fs::create_directories(dir_ + "/tmp");
    ::chmod((dir_ + "/tmp").c_str(), 01777);
    std::ofstream(dir_ + "/etc/hosts") << "127.0.0.1 localhost\n127.0.0.1 " << kHostName << "\n";
    std::ofstream(dir_ + "/etc/resolv.conf");
    exe_ = "/zavorva-dsapp-datasource/" + fs::path(executable).filename().string();
    fs::copy_file(executable, dir_ + exe_);
    if (emulated) {
      fs::copy_file(ZO_QEMU_AARCH64, dir_ + "/qemu-aarch64-static");
      emulator_ = "/qemu-aarch64-static";
    }
    if (!caPath.empty()) {
      fs::create_directories(fs::path(dir_ + caPath).parent_path());
      fs::copy_file(caFile, dir_ + caPath);
    }
  }
  ~EmptyRoot() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  bool ok() const { return !exe_.empty(); }

  // Every file of the root, as the plug-in sees it.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (!e.is_directory()) out.push_back(e.path().string().substr(dir_.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  base::Result<std::unique_ptr<testhost::PluginProcess>> Start() const {
    testhost::Launch launch;
    if (::geteuid() != 0) launch.launcher = {ZO_UNSHARE, "-r"};
    launch.launcher.push_back(ZO_CHROOT);
    launch.launcher.push_back(dir_);
    if (!emulator_.empty()) launch.launcher.push_back(emulator_);
    launch.root = dir_;
    // Nothing of this machine's environment may point into it: the usual proxy variables,
    // the CA variables and the temporary folder are the root's own.
    std::map<std::string, std::string> env = {
        {"TMPDIR", "/tmp"}, {"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""},
        {"http_proxy", ""}, {"https_proxy", ""},   {"all_proxy", ""},
        {"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""},   {"ALL_PROXY", ""},
    };
    return testhost::PluginProcess::Start({exe_, env, true, std::chrono::seconds(60)}, launch);
  }

 private:
  std::string dir_;
  std::string exe_;
  std::string emulator_;
};

class EmptyRootTest : public ::testing::TestWithParam<Arch> {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zo-pki-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    pkiDir_ = new std::string(tmpl);
    auto pki = mockorva::MakeTestPki(*pkiDir_);
    ASSERT_TRUE(pki.ok()) << pki.error().ToString();
    caCert_ = new std::string(pki->caCert);
    mockorva::Config config;
    config.dataJson = kData;
    mock_ = new mockorva::MockOrva(config);
    base::Error err = mock_->Start();
    ASSERT_TRUE(err.ok()) << err.ToString();
    config.tlsCertFile = pki->serverCert;
    config.tlsKeyFile = pki->serverKey;
    tlsMock_ = new mockorva::MockOrva(config);
    err = tlsMock_->Start();
    ASSERT_TRUE(err.ok()) << err.ToString();
  }
  static void TearDownTestSuite() {
    delete tlsMock_;
    delete mock_;
    if (pkiDir_ != nullptr) fs::remove_all(*pkiDir_);
    delete pkiDir_;
    delete caCert_;
    tlsMock_ = mock_ = nullptr;
    pkiDir_ = caCert_ = nullptr;
  }

  std::string Executable() const {
    const char* dist = std::getenv("ZO_DIST_DIR");
    return std::string(dist ? dist : "dist/zavorva-dsapp-datasource") +
           "/gpx_zavorva_dsapp_datasource_linux_" + GetParam().name;
  }

  static testhost::DataSource Source(const std::string& url) {
    testhost::DataSource ds;
    ds.url = url;
    ds.secure = {{"accessKeyId", "mock-access-key-id"},
                 {"accessKeySecret", "mock-access-key-secret"}};
    return ds;
  }

  static pluginv2::CheckHealthResponse Health(testhost::PluginProcess& p,
                                              const testhost::DataSource& ds) {
    pluginv2::CheckHealthResponse resp;
    grpc::Status st = testhost::CheckHealth(p, testhost::DataSourceContext(ds), &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return resp;
  }

  static void Stop(testhost::PluginProcess& p) {
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(10));
    plugin::Empty in, out;
    p.controller().Shutdown(&cc, in, &out);
    auto status = p.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.ok()) << status.error().ToString();
    EXPECT_EQ(*status, 0);
  }

  static mockorva::MockOrva* mock_;     // plain HTTP
  static mockorva::MockOrva* tlsMock_;  // HTTPS with a certificate of the test CA
  static std::string* pkiDir_;
  static std::string* caCert_;
};

mockorva::MockOrva* EmptyRootTest::mock_ = nullptr;
mockorva::MockOrva* EmptyRootTest::tlsMock_ = nullptr;
std::string* EmptyRootTest::pkiDir_ = nullptr;
std::string* EmptyRootTest::caCert_ = nullptr;

TEST_P(EmptyRootTest, ServesWithOnlyItsFolderAndTheHostsFile) {
  // Fedora's and RHEL's bundle path: no Debian path exists in the root.
  const std::string caPath = "/etc/pki/tls/certs/ca-bundle.crt";
  EmptyRoot root(Executable(), GetParam().emulated, caPath, *caCert_);
  ASSERT_TRUE(root.ok()) << Executable() << " is missing (make dist builds it)";
  auto started = root.Start();
  ASSERT_TRUE(started.ok()) << started.error().ToString();
  testhost::PluginProcess& p = **started;
  std::vector<std::string> expected = {
      "/etc/hosts", caPath, "/etc/resolv.conf",
      "/zavorva-dsapp-datasource/gpx_zavorva_dsapp_datasource_linux_" +
          std::string(GetParam().name)};
  if (GetParam().emulated) expected.push_back("/qemu-aarch64-static");
  std::vector<std::string> files = root.Files();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const std::string& f) { return f.rfind("/tmp/plugin", 0) == 0; }),
              files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected) << "the root holds more than the test put there";

  // The protocol's health service.
  {
    grpc::health::v1::HealthCheckRequest req;
    req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(30));
    grpc::Status st = p.health().Check(&cc, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  }

  const std::string http = std::string("http://") + kHostName + ":" + std::to_string(mock_->port());
  const std::string https =
      std::string("https://") + kHostName + ":" + std::to_string(tlsMock_->port());
  for (const std::string& url : {http, https}) {
    const testhost::DataSource ds = Source(url);
    pluginv2::CheckHealthResponse health = Health(p, ds);
    EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::OK)
        << url << ": " << health.message();

    pluginv2::QueryDataResponse resp;
    grpc::Status st = testhost::QueryData(
        p, testhost::DataSourceContext(ds),
        {R"({"queryText":"*","project":"shop","logpool":"web","format":"table"})"}, kT0 * 1000,
        (kT0 + 3600) * 1000, &resp);
    ASSERT_TRUE(st.ok()) << url << ": " << st.error_message();
    const pluginv2::DataResponse& dr = resp.responses().at("A");
    EXPECT_EQ(dr.error(), "") << url;
    ASSERT_EQ(dr.frames_size(), 1) << url;
    EXPECT_THAT(dr.frames(0), HasSubstr("/checkout")) << url;  // a cell's text in the frame

    testhost::ResourceReply projects =
        testhost::CallResource(p, testhost::DataSourceContext(ds), "GET", "projects");
    ASSERT_TRUE(projects.status.ok()) << url << ": " << projects.status.error_message();
    ASSERT_EQ(projects.messages.size(), 1u) << url;
    EXPECT_EQ(projects.messages[0].code(), 200) << url;
    EXPECT_EQ(projects.messages[0].body(), R"([{"label":"shop","value":"shop"}])") << url;
  }
  Stop(p);
}

TEST_P(EmptyRootTest, HttpsWithoutAnyCaFailsNamingWhereItLooked) {
  EmptyRoot root(Executable(), GetParam().emulated);
  ASSERT_TRUE(root.ok()) << Executable() << " is missing (make dist builds it)";
  auto started = root.Start();
  ASSERT_TRUE(started.ok()) << started.error().ToString();
  testhost::PluginProcess& p = **started;
  const size_t before = tlsMock_->Requests().size();

  const std::string https =
      std::string("https://") + kHostName + ":" + std::to_string(tlsMock_->port());
  pluginv2::CheckHealthResponse health = Health(p, Source(https));
  EXPECT_EQ(health.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_THAT(health.message() + health.jsondetails(),
              HasSubstr("no CA certificates to verify the server with"));
  pluginv2::QueryDataResponse resp;
  grpc::Status st = testhost::QueryData(
      p, testhost::DataSourceContext(Source(https)),
      {R"({"queryText":"*","project":"shop","logpool":"web","format":"table"})"}, kT0 * 1000,
      (kT0 + 3600) * 1000, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  const std::string error = resp.responses().at("A").error();
  EXPECT_THAT(error, HasSubstr("no CA certificates to verify the server with: looked in the "
                               "files /etc/ssl/certs/ca-certificates.crt, "));
  EXPECT_THAT(error, HasSubstr("and the folders /etc/ssl/certs, /etc/pki/tls/certs"));
  EXPECT_EQ(tlsMock_->Requests().size(), before) << "a request went out without verification";
  Stop(p);
}

INSTANTIATE_TEST_SUITE_P(Executables, EmptyRootTest,
                         ::testing::Values(Arch{"amd64", false}, Arch{"arm64", true}),
                         [](const ::testing::TestParamInfo<Arch>& arch) {
                           return std::string(arch.param.name);
                         });

}  // namespace
