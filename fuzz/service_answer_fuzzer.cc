// The service's answers: one body played back by a scripted HTTP client to a real Client, read
// by the log search into rows, built into each kind of frame and encoded for the host; the same
// body also as the answer to the other three operations.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/silent_logger.h"
#include "host/data/arrow.h"
#include "host/data/frame_json.h"
#include "pkg/frames/categorical_frame.h"
#include "pkg/frames/table_frame.h"
#include "pkg/frames/time_series_frames.h"
#include "pkg/plugin/log_search.h"
#include "sdk/orva/client.h"
#include "sdk/orva/http.h"
#include "sdk/orva/logger.h"

namespace {

// Plays one HTTP answer to the client and follows it through decoding, frame building and
// encoding. The first input byte picks the status and the endpoint style, and the rest is the
// body, which PlaybackHttp returns for whatever request it gets. Rows from the log search go to
// three frame builders, and Encode checks each frame they yield; the other three operations then
// read the same answer.
class PlaybackHttp final : public orva::HttpClient {
 public:
  PlaybackHttp(int status, std::string body) : status_(status), body_(std::move(body)) {}
  orva::Response Do(const orva::Request&) override {
    orva::Response r;
    r.status = status_;
    r.body = body_;
    return r;
  }

 private:
  int status_;
  std::string body_;
};

class SilentLogger final : public orva::Logger {
 public:
  void Logv(orva::LogLevel, const char*, va_list) override {}
};

void Encode(const host::Frame& frame) {
  // A frame beyond the Arrow limits skips this form but must still encode as JSON.
  if (host::CheckArrowLimits(frame).ok()) {
    const std::string arrow = host::MarshalArrow(frame);
    FUZZ_CHECK(arrow.size() >= 16 && arrow.compare(0, 6, "ARROW1") == 0, "no Arrow file");
  }
  const std::string json = host::MarshalFrameJSON(frame);
  FUZZ_CHECK(!json.empty() && json.front() == '{' && json.back() == '}', "no JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  // 200 is listed twice, so two of the eight values lead to the success path.
  static const int kStatus[] = {200, 200, 400, 401, 403, 404, 500, 502};
  // Bits 0 to 2 choose the status and bit 3 the endpoint: mode 0x0A gives kStatus[2], which is
  // 400, and the gateway host.
  const int status = kStatus[mode & 7];
  const bool gateway = (mode & 8) != 0;
  const std::string body(in.Rest());

  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = "fuzz-access-key-id";
  options->SecretKey = "fuzz-access-key-secret";
  options->Endpoint = gateway ? "http://orva-api.localhost:1" : "http://127.0.0.1:1";
  options->HTTPClient = std::make_shared<PlaybackHttp>(status, body);
  options->Logger = std::make_shared<SilentLogger>();
  std::unique_ptr<orva::Client> client = orva::NewClientWithoutWorker(options);

  base::Result<plugin::LogRows> rows = plugin::runLogQuery(
      fuzz::SilentHostLogger(), *client, "project", "pool", "* | select 1", 0, 1700000000000);
  if (rows.ok()) {
    // A builder may refuse the rows; that is no finding, and the next builder still gets the same
    // rows.
    if (auto table = plugin::buildTableFrame(*rows); table.ok()) Encode(*table);
    if (auto series = plugin::buildTimeSeriesFrames(*rows); series.ok()) {
      for (const host::Frame& f : *series) Encode(f);
    }
    if (auto cat = plugin::buildCategoricalNumericFrame(*rows); cat.ok()) Encode(*cat);
  } else {
    FUZZ_CHECK(!rows.error().ToString().empty(), "a failure without text");
  }

  // The results of these calls are dropped, so only a crash, an abort or a sanitizer report counts
  // here.
  orva::ListProjectReq projects;
  projects.Page = 1;
  projects.Size = 10;
  (void)client->ListProjects(&projects);
  orva::ListLogPoolReq pools;
  pools.Page = 1;
  pools.Size = 10;
  pools.ProjectName = "project";
  (void)client->ListLogPools(&pools);
  (void)client->GetUserStatus();
  return 0;
}
