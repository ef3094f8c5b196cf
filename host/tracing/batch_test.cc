// The batch processor: batches of at most 512 from a queue of at most 2048, on one thread that
// no call waits for, reports rate-limited, and a bounded shutdown.
#include "host/tracing/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/process_counts.h"

namespace host::tracing {
namespace {

using std::chrono::milliseconds;

// Records batch sizes; can be told to fail, or to block until released or cancelled.
class FakeExporter final : public SpanExporter {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<size_t> batches;
    bool block = false;
    bool fail = false;
    bool cancelled = false;
    int running = 0;
  };
  explicit FakeExporter(std::shared_ptr<State> s) : s_(std::move(s)) {}
  base::Error Export(const std::vector<SpanData>& batch, Clock::time_point deadline) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    ++s_->running;
    s_->cv.notify_all();
    s_->cv.wait_until(lock, deadline, [&] { return !s_->block || s_->cancelled; });
    --s_->running;
    if (s_->cancelled) return base::MakeError("cancelled");
    s_->batches.push_back(batch.size());
    s_->cv.notify_all();
    if (s_->fail) return base::MakeError("collector refused");
    return {};
  }
  void Limit(Clock::time_point) override {}
  void Cancel() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->cancelled = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeExporter::State> s_;
};

SpanData Span() {
  SpanData d;
  d.name = "s";
  return d;
}

BatchOptions Slow() {
  BatchOptions o;
  o.schedule_delay = std::chrono::hours(1);  // only full batches and the shutdown export
  return o;
}

// Whether a thread of this process has the given name.
bool HasThreadNamed(const std::string& name) {
  bool found = false;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line == name) found = true;
    }
    closedir(d);
  }
  return found;
}

TEST(BatchSpanProcessorTest, FullBatchesGoAtOnceTheRestAtShutdown) {
  auto state = std::make_shared<FakeExporter::State>();
  BatchSpanProcessor p(std::make_unique<FakeExporter>(state), Slow());
  for (int i = 0; i < 1100; ++i) p.OnEnd(Span());
  {
    std::unique_lock<std::mutex> lock(state->mu);
    ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return state->batches.size() == 2; }));
  }
  p.Shutdown(std::chrono::seconds(5));
  EXPECT_EQ(state->batches, (std::vector<size_t>{512, 512, 76}));
  EXPECT_EQ(p.exported(), 1100u);
  EXPECT_EQ(p.dropped(), 0u);
}

TEST(BatchSpanProcessorTest, ExportsWhatWaitedForTheScheduleDelay) {
  auto state = std::make_shared<FakeExporter::State>();
  BatchOptions o;
  o.schedule_delay = milliseconds(20);
  BatchSpanProcessor p(std::make_unique<FakeExporter>(state), o);
  for (int i = 0; i < 3; ++i) p.OnEnd(Span());
  std::unique_lock<std::mutex> lock(state->mu);
  EXPECT_TRUE(
      state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !state->batches.empty(); }));
  EXPECT_EQ(state->batches, std::vector<size_t>{3});
}

// While an export hangs the queue fills to 2048 and later spans are dropped at once; the call
// that ends them never waits.
TEST(BatchSpanProcessorTest, QueueIsBoundedAndNeverBlocks) {
  auto state = std::make_shared<FakeExporter::State>();
  state->block = true;
  BatchSpanProcessor p(std::make_unique<FakeExporter>(state), Slow());
  for (int i = 0; i < 512; ++i) p.OnEnd(Span());
  {
    std::unique_lock<std::mutex> lock(state->mu);
    ASSERT_TRUE(
        state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->running == 1; }));
  }
  const auto start = Clock::now();
  for (int i = 0; i < 2048 + 10; ++i) p.OnEnd(Span());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(p.dropped(), 10u);
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->block = false;
    state->cv.notify_all();
  }
  p.Shutdown(std::chrono::seconds(10));
  EXPECT_EQ(p.exported(), 512u + 2048u);
  EXPECT_EQ(p.dropped(), 10u);
}

// A collector that never answers holds the shutdown no longer than its bound: the running
// export is cancelled, what is still queued is dropped, and the thread is gone.
TEST(BatchSpanProcessorTest, ShutdownIsBoundedWhenTheExportHangs) {
  auto state = std::make_shared<FakeExporter::State>();
  state->block = true;
  const int threads_before = base::ThreadCount();
  auto p = std::make_unique<BatchSpanProcessor>(std::make_unique<FakeExporter>(state), Slow());
  EXPECT_TRUE(HasThreadNamed("otlp-export"));  // the exporting thread, named from the start
  for (int i = 0; i < 600; ++i) p->OnEnd(Span());
  {
    std::unique_lock<std::mutex> lock(state->mu);
    ASSERT_TRUE(
        state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->running == 1; }));
  }
  const auto start = Clock::now();
  p->Shutdown(milliseconds(200));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(190));
  EXPECT_LT(took, milliseconds(1500));
  EXPECT_TRUE(state->cancelled);
  EXPECT_EQ(p->dropped(), 600u);
  p->OnEnd(Span());  // after shutdown: dropped, no thread to take it
  EXPECT_EQ(p->dropped(), 601u);
  // A joined thread's entry under /proc/self/task can outlive the join by a moment.
  EXPECT_EQ(base::CountSettlesAt([] { return HasThreadNamed("otlp-export") ? 1 : 0; }, 0), 0);
  p.reset();
  EXPECT_EQ(base::CountSettlesAt(base::ThreadCount, threads_before), threads_before);
}

TEST(BatchSpanProcessorTest, FailuresAreReportedAtMostOncePerIntervalAndAtShutdown) {
  auto state = std::make_shared<FakeExporter::State>();
  state->fail = true;
  std::mutex mu;
  std::vector<std::pair<std::string, uint64_t>> reports;
  BatchOptions o;
  o.schedule_delay = milliseconds(1);
  o.report_interval = std::chrono::hours(1);
  o.report = [&](const base::Error& err, uint64_t dropped) {
    std::lock_guard<std::mutex> lock(mu);
    reports.emplace_back(err.ToString(), dropped);
  };
  BatchSpanProcessor p(std::make_unique<FakeExporter>(state), o);
  for (int round = 0; round < 5; ++round) {
    p.OnEnd(Span());
    std::unique_lock<std::mutex> lock(state->mu);
    ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return state->batches.size() == static_cast<size_t>(round + 1);
    }));
  }
  p.Shutdown(std::chrono::seconds(5));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(reports.size(), 2u);  // the first failure, then what was left at shutdown
  EXPECT_EQ(reports[0], std::make_pair(std::string("collector refused"), uint64_t{1}));
  EXPECT_EQ(reports[1].second, 5u);
}

}  // namespace
}  // namespace host::tracing
