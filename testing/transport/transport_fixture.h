// testing/transport/transport_fixture.h (tests only)
//
// Data-source instances in process against the mock service, over HTTP or HTTPS (a throw-away
// CA that the instances' transport trusts), with calls built as the host builds them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error_matchers.h"
#include "host/data/arrow.h"
#include "host/server/handler.h"
#include "host/server/logger.h"
#include "pkg/plugin/datasource.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/mockorva/test_pki.h"

namespace transport_testing {

// Lines are dropped: the tests here look at connections and answers.
inline host::Logger& QuietLogger() {
  static host::Logger logger([](std::string_view) {}, host::LogLevel::kError);
  return logger;
}

// Waits up to `limit` for `done`; its last answer.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class MockService {
 public:
  // Serves HTTPS when `tls`; the PKI goes into a fresh folder under /tmp.
  explicit MockService(bool tls) {
    mockorva::Config config;
    if (tls) {
      char dir[] = "/tmp/zo-transport-XXXXXX";
      if (mkdtemp(dir) != nullptr) {
        dir_ = dir;
        auto pki = mockorva::MakeTestPki(dir_);
        EXPECT_THAT(pki, base::IsOk());
        if (pki.ok()) {
          config.tlsCertFile = pki->serverCert;
          config.tlsKeyFile = pki->serverKey;
          caFile_ = pki->caCert;
        }
      }
    }
    mock_ = std::make_unique<mockorva::MockOrva>(config);
    EXPECT_THAT(mock_->Start(), base::IsOk());
  }
  ~MockService() {
    mock_->Stop();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  mockorva::MockOrva& mock() { return *mock_; }
  mockorva::ConnectionStats stats() const { return mock_->Stats(); }

  // What the instances' transport needs to reach the mock: its CA, when serving TLS.
  plugin::TransportOptions Options() const {
    plugin::TransportOptions options;
    options.http.caFile = caFile_;
    return options;
  }

  // The settings the host sends for a data source `uid` aimed at the mock.
  host::DataSourceInstanceSettings Settings(const std::string& uid,
                                            int64_t last_updated_ms = 1) const {
    return SettingsFor(uid, mock_->DirectEndpoint(), last_updated_ms);
  }

  static host::DataSourceInstanceSettings SettingsFor(const std::string& uid, std::string url,
                                                      int64_t last_updated_ms = 1) {
    host::DataSourceInstanceSettings s;
    s.id = static_cast<int64_t>(std::hash<std::string>()(uid) & 0xffff);
    s.uid = uid;
    s.name = "orva " + uid;
    s.type = "zavorva-dsapp-datasource";
    s.url = std::move(url);
    s.json_data = "{}";
    s.decrypted_secure_json_data = {{"accessKeyId", "mock-access-key-id"},
                                    {"accessKeySecret", "mock-access-key-secret"}};
    s.last_updated_ms = last_updated_ms;
    return s;
  }

 private:
  std::string dir_;
  std::string caFile_;
  std::unique_ptr<mockorva::MockOrva> mock_;
};

// One query of a panel: `pool` of `project` over the last hour (the sample's logs are recent).
inline host::DataQuery Query(std::string ref_id, std::string project, std::string pool,
                             std::string format = "table") {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  host::DataQuery q;
  q.ref_id = std::move(ref_id);
  q.max_data_points = 100;
  q.interval_ms = 1000;
  q.time_range.from_ms = now_ms - 3600 * 1000;
  q.time_range.to_ms = now_ms + 60 * 1000;
  q.json = R"({"queryText":"*","project":")" + project + R"(","logpool":")" + pool +
           R"(","format":")" + format + R"("})";
  return q;
}

inline host::QueryDataRequest QueryCall(const host::DataSourceInstanceSettings& settings,
                                        std::vector<host::DataQuery> queries) {
  host::QueryDataRequest req;
  req.plugin_context.plugin_id = settings.type;
  req.plugin_context.data_source_instance_settings = settings;
  req.queries = std::move(queries);
  return req;
}

inline host::CheckHealthRequest HealthCall(const host::DataSourceInstanceSettings& settings) {
  host::CheckHealthRequest req;
  req.plugin_context.plugin_id = settings.type;
  req.plugin_context.data_source_instance_settings = settings;
  return req;
}

inline host::CallResourceRequest ResourceCall(const host::DataSourceInstanceSettings& settings,
                                              std::string path, std::string body = "{}") {
  host::CallResourceRequest req;
  req.plugin_context.plugin_id = settings.type;
  req.plugin_context.data_source_instance_settings = settings;
  req.path = std::move(path);
  req.method = "POST";
  req.body = std::move(body);
  return req;
}

// One answer as text: its error, status and encoded frames.
inline std::string AnswerText(const host::DataResponse& r) {
  std::string text = r.error + "|" + std::to_string(r.status);
  for (const auto& frame : r.frames) text += "|" + host::MarshalArrow(frame);
  return text;
}

// The answer of a call as text, per reference id.
inline std::map<std::string, std::string> Answers(const host::QueryDataResponse& resp) {
  std::map<std::string, std::string> out;
  for (const auto& [ref_id, r] : resp.responses) out[ref_id] = AnswerText(r);
  return out;
}

}  // namespace transport_testing
