// Faults through the plug-in process: the mock service's failures (refused connection, answers
// past the 10 s exchange limit before the headers and in the middle of the body, truncated and
// empty bodies, an HTML page, a reset, a huge body) end in a clear per-query error within the
// limit; a call the host cancels, and a plug-in process the host kills and starts again, leave
// nothing broken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/error_matchers.h"
#include "testing/load/load_driver.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

using mockorva::Fault;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr char kKeyId[] = "faults-key-id";
constexpr char kSecret[] = "faults-key-secret";
constexpr int64_t kFromMs = 1797238800000;
constexpr int64_t kToMs = 1797242400000;
constexpr char kQuery[] = R"({"queryText":"*","project":"shop","logpool":"pool","format":"table"})";

std::string Data() {
  return R"({"Projects":[{"ProjectName":"shop","Description":"","LogPools":[{"LogPoolName":"pool",)"
         R"("Logs":[{"__time__":1797238810,"host":"a","cnt":"1"},)"
         R"({"__time__":1797238870,"host":"b","cnt":"2"}]}]}]})";
}

// A body of `n` log records of about 1 KiB each.
std::string HugeBody(int n) {
  std::string body = R"({"Total":)" + std::to_string(n) + R"(,"Logs":[)";
  const std::string filler(1000, 'x');
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ",";
    body += R"({"host":"h)" + std::to_string(i % 10) + R"(","msg":")" + filler + "\"}";
  }
  return body + "]}";
}

struct Answer {
  grpc::Status status;
  pluginv2::DataResponse response;
  double seconds = 0;
};

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = Data();
    mock_ = std::make_unique<mockorva::MockOrva>(config);
    ASSERT_THAT(mock_->Start(), base::IsOk());
    StartPlugin();
  }
  void StartPlugin() {
    auto p = testhost::PluginProcess::Start({ZO_PLUGIN_EXE, {}, true, std::chrono::seconds(60)});
    ASSERT_THAT(p, base::IsOk());
    plugin_ = std::move(p).value();
  }

  testhost::DataSource Source(const std::string& url) const {
    testhost::DataSource ds;
    ds.uid = "faults";
    ds.url = url;
    ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
    return ds;
  }

  Answer Query(const testhost::DataSource& ds,
               std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    pluginv2::QueryDataResponse resp;
    const auto t0 = Clock::now();
    Answer a;
    a.status = testhost::QueryData(*plugin_, testhost::DataSourceContext(ds), {kQuery}, kFromMs,
                                   kToMs, &resp, deadline);
    a.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (resp.responses().count("A")) a.response = resp.responses().at("A");
    return a;
  }
  // A normal query answers with one table frame.
  void ExpectHealthy() {
    Answer a = Query(Source(mock_->DirectEndpoint()));
    ASSERT_TRUE(a.status.ok()) << a.status.error_message();
    EXPECT_EQ(a.response.error(), "");
    EXPECT_EQ(a.response.frames_size(), 1);
  }

  std::unique_ptr<mockorva::MockOrva> mock_;
  std::unique_ptr<testhost::PluginProcess> plugin_;
};

TEST_F(FaultsTest, ServiceFaultsEndInTheirErrorWithinTheLimit) {
  struct Case {
    const char* name;
    Fault fault;
    std::string want;  // prefix of the query's error; "" for success
    double max_seconds;
  } cases[] = {
      {"html page", Fault::Html(502), "JsonUnMarshalError", 5},
      {"truncated body", Fault::Truncated(), "HttpError: read response from:[/GetLogs] error=", 5},
      {"reset", Fault::Close(), "HttpError: Post \"", 5},
      {"empty body", Fault::Empty(200), "", 5},
      {"service error", Fault::ServiceError(503, "ServiceUnavailable", "busy"),
       "ServiceUnavailable: busy", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mock_->Push("GetLogs", c.fault);
    const Answer a = Query(Source(mock_->DirectEndpoint()));
    ASSERT_TRUE(a.status.ok()) << a.status.error_message();
    EXPECT_LT(a.seconds, c.max_seconds);
    if (c.want.empty()) {
      EXPECT_EQ(a.response.error(), "");
    } else {
      EXPECT_EQ(a.response.status(), 400);
      EXPECT_THAT(a.response.error(), StartsWith(c.want));
    }
  }

  // A refused connection.
  mockorva::MockOrva closed;
  ASSERT_THAT(closed.Start(), base::IsOk());
  const std::string gone = closed.DirectEndpoint();
  closed.Stop();
  const Answer refused = Query(Source(gone));
  EXPECT_THAT(refused.response.error(), StartsWith("HttpError: Post \""));
  EXPECT_LT(refused.seconds, 5);

  // A body of about 40 MB is read whole and answered (or refused with a clear error).
  mock_->Push("GetLogs", Fault::Raw(200, HugeBody(40000)));
  const Answer huge = Query(Source(mock_->DirectEndpoint()));
  EXPECT_TRUE(huge.status.ok() || huge.status.error_code() == grpc::RESOURCE_EXHAUSTED)
      << huge.status.error_message();
  ExpectHealthy();
}

TEST_F(FaultsTest, AnswersPastTheTenSecondLimitFailInTime) {
  // Both at once: one call waits for headers, the other for the rest of the body.
  mock_->Push("GetLogs", Fault::DelayHeaders(std::chrono::seconds(13)));
  mock_->Push("GetLogs", Fault::DelayBody(std::chrono::seconds(13)));
  auto first =
      std::async(std::launch::async, [&] { return Query(Source(mock_->DirectEndpoint())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second =
      std::async(std::launch::async, [&] { return Query(Source(mock_->DirectEndpoint())); });
  std::vector<std::string> errors;
  for (auto* f : {&first, &second}) {
    const Answer a = f->get();
    ASSERT_TRUE(a.status.ok()) << a.status.error_message();
    EXPECT_EQ(a.response.status(), 400);
    EXPECT_GE(a.seconds, 9.5);
    EXPECT_LT(a.seconds, 12.5);
    errors.push_back(a.response.error());
  }
  EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                          StartsWith("HttpError: Post \""),
                          StartsWith("HttpError: read response from:[/GetLogs] error=")));
  ExpectHealthy();
}

TEST_F(FaultsTest, CancelledCallLeavesNothingBehind) {
  ExpectHealthy();
  auto before = load::SampleProcess(plugin_->pid(), *mock_);
  ASSERT_THAT(before, base::IsOk());
  for (int i = 0; i < 4; ++i) {
    mock_->Push("GetLogs", Fault::DelayHeaders(std::chrono::seconds(2)));
    const Answer a = Query(Source(mock_->DirectEndpoint()), std::chrono::milliseconds(200));
    EXPECT_EQ(a.status.error_code(), grpc::DEADLINE_EXCEEDED);
    EXPECT_LT(a.seconds, 1.5);
  }
  ExpectHealthy();
  // Once the abandoned exchanges are over, the process is back where it was, but for the
  // connections they opened, which the data source keeps for its next calls.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ExpectHealthy();
  auto after = load::SampleProcess(plugin_->pid(), *mock_);
  ASSERT_THAT(after, base::IsOk());
  EXPECT_LE(after->threads, before->threads + 2);
  EXPECT_LE(after->kept_connections, 5);
  EXPECT_LE(after->fds_beside_kept(), before->fds_beside_kept() + 2);
}

TEST_F(FaultsTest, KilledPluginIsStartedAgainAndWorks) {
  ExpectHealthy();
  mock_->Push("GetLogs", Fault::DelayHeaders(std::chrono::seconds(3)));
  auto in_flight =
      std::async(std::launch::async, [&] { return Query(Source(mock_->DirectEndpoint())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  plugin_->Signal(SIGKILL);
  const Answer a = in_flight.get();
  EXPECT_EQ(a.status.error_code(), grpc::UNAVAILABLE) << a.status.error_message();
  ASSERT_THAT(plugin_->Wait(std::chrono::seconds(10)), base::IsOk());

  StartPlugin();
  ExpectHealthy();
}

}  // namespace
