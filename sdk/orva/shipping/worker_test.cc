// The shipping worker against the mock intake: batches end to end, retries and back-off,
// OnError, dropped logs, cancellation, the periodic hand-over, the way in (down-sampling, rate
// limit, buffer limits, deduplication), flush and stop.
#include "sdk/orva/shipping/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error_matchers.h"
#include "base/process_counts.h"
#include "sdk/orva/shipping/intake_fixture.h"

namespace orva {
namespace {

using base::HasErrorCode;
using base::IsOk;
using mockorva::IntakeAnswer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::IntakeServer;
using testing_support::RecordingLogger;
using namespace std::chrono_literals;

// Gives each message its own Log with a single "msg" content, and gives all of them the same time.
// Project and pool are set even when the argument is empty, so a group that must lack those fields
// has to be built by hand.
LogGroup Group(const std::string& project, const std::string& pool,
               const std::vector<std::string>& msgs, int64_t time = 1700000000) {
  LogGroup g;
  g.set_project(project);
  g.set_pool(pool);
  for (const std::string& m : msgs) {
    Log* log = g.add_logs();
    log->set_time(time);
    Log_Content* c = log->add_contents();
    c->set_key("msg");
    c->set_value(m);
  }
  return g;
}

// Flattens a batch in group order, then log order, so group borders are lost. Reads contents(0)
// without a check, so each log must carry at least one content, as those from Group do.
std::vector<std::string> Msgs(const LogGroupList& list) {
  std::vector<std::string> out;
  for (const LogGroup& g : list.loggrouplist()) {
    for (const Log& log : g.logs()) out.push_back(log.contents(0).value());
  }
  return out;
}

using base::CountSettlesAt;
using base::ThreadCount;

// Polls `pred` for up to `limit`.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Each test sets options_ first and then calls Start, which hands the same shared options and
// statistics to the worker. Member order matters: options_ is built from server_ and logger_, so
// both have to be declared before it.
class WorkerTest : public ::testing::Test {
 protected:
  // A worker whose back-off only records the retry numbers.
  std::unique_ptr<worker> Start(WorkerTuning tuning = {}) {
    // A test that brings its own back-off keeps it; only an unset one is replaced by the recorder.
    if (!tuning.backoff) {
      tuning.backoff = [this](int n) {
        // The lock covers a back-off called on a sending thread while the test thread reads the
        // list through backoffs().
        std::lock_guard<std::mutex> g(mu_);
        backoffs_.push_back(n);
        // A short real pause keeps retries quick.
        return 1ms;
      };
    }
    return newWorker(options_, stat_, std::move(tuning));
  }
  std::vector<int> backoffs() {
    std::lock_guard<std::mutex> g(mu_);
    return backoffs_;
  }

  IntakeServer server_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<ClientOptions> options_ = server_.options(logger_);
  std::shared_ptr<Stat> stat_ = newStat();
  std::mutex mu_;
  std::vector<int> backoffs_;
};

TEST_F(WorkerTest, OneBatchEndToEnd) {
  auto w = Start();
  EXPECT_FALSE(stat_->StartedAt().empty());
  ASSERT_THAT(w->PutLogs(Group("p", "a", {"one", "two"})), IsOk());
  ASSERT_THAT(w->PutLogs(Group("p", "b", {"three"})), IsOk());
  ASSERT_THAT(w->PutLogs(Group("p", "a", {"four"})), IsOk());  // joins the first group
  LogGroup unset;                                              // no project or pool at all
  *unset.add_logs() = Group("", "", {"five"}).logs(0);
  ASSERT_THAT(w->PutLogs(unset), IsOk());
  // 2 + 1 + 1 + 1 logs: the count is of logs, not of groups or PutLogs calls.
  EXPECT_EQ(w->bufferedLogs(), 5);
  // With true, Flush returns only when the batch has been dealt with, so the checks below need no
  // polling.
  w->Flush(true);
  EXPECT_EQ(w->bufferedLogs(), 0);
  EXPECT_EQ(w->curBatches(), 0);

  auto reqs = server_.intake.Requests();
  // Four PutLogs calls end in one request, because the buffer collects groups until a hand-over.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].problem, "");
  EXPECT_EQ(reqs[0].target, "/PutLogsM?DropIfPoolNotExists=false");
  const LogGroupList& got = reqs[0].batch;
  // Pool "a", pool "b" and the group without names: the second group for "a" was merged by project
  // and pool.
  ASSERT_EQ(got.loggrouplist_size(), 3);
  EXPECT_EQ(got.loggrouplist(0).pool(), "a");
  EXPECT_EQ(got.loggrouplist(1).pool(), "b");
  // Checks presence, not value: a field never set must stay absent after encoding instead of
  // turning into an empty string.
  EXPECT_FALSE(got.loggrouplist(2).has_project());
  // "four" was put after "three" but comes before it, since it joined the group for pool "a",
  // which was opened first.
  EXPECT_THAT(Msgs(got), ElementsAre("one", "two", "four", "three", "five"));
  EXPECT_EQ(got.loggrouplist(0).logs(0).time(), 1700000000);

  EXPECT_EQ(stat_->SentBatches.load(), 1);
  EXPECT_EQ(stat_->SentLogs.load(), 5);
  EXPECT_EQ(stat_->LastLogs.load(), 5);
  EXPECT_EQ(stat_->FailedBatches.load(), 0);
  EXPECT_FALSE(stat_->LastSucceededAt().empty());
  // Either of the two sending tasks may pick up the batch, hence [01] in the pattern.
  EXPECT_THAT(logger_->lines(),
              Contains(::testing::MatchesRegex("DEBUG orva\\.worker\\[[01]\\]: sending 5 logs")));

  // The body is a standard LZ4 frame: the lz4 tool decodes it to the encoded batch.
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/orva_batch.lz4", out = dir + "/orva_batch.pb";
  std::ofstream(in, std::ios::binary) << reqs[0].body;
  const std::string cmd = "lz4 -d -q -f " + in + " " + out;
  // Needs the lz4 command on the path. The -f option lets it overwrite an output file left by an
  // earlier run.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream decoded;
  decoded << std::ifstream(out, std::ios::binary).rdbuf();
  EXPECT_EQ(decoded.str(), got.SerializeAsString());
  std::remove(in.c_str());
  std::remove(out.c_str());

  w->Stop();
  // Each sending task logs its own line on the way out, and both lines are there by the time Stop
  // returns.
  EXPECT_THAT(logger_->lines(), Contains("INFO orva.worker[0]: cancel received"));
  EXPECT_THAT(logger_->lines(), Contains("INFO orva.worker[1]: cancel received"));
}

TEST_F(WorkerTest, DropIfPoolNotExistsAndDroppedLogs) {
  options_->DropIfPoolNotExists = true;
  // The answer is still a success, but reports 3 of the logs as dropped by the intake.
  server_.intake.Push(IntakeAnswer::Dropped(3));
  auto w = Start();
  ASSERT_THAT(w->PutLogs(Group("p", "gone", std::vector<std::string>(10, "x"))), IsOk());
  w->Flush(true);
  auto reqs = server_.intake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].dropIfPoolNotExists, "true");
  EXPECT_EQ(stat_->SentBatches.load(), 1);
  // 10 logs sent less 3 dropped gives 7; the batch itself still counts as sent.
  EXPECT_EQ(stat_->SentLogs.load(), 7);
  EXPECT_EQ(stat_->DroppedLogs.load(), 3);
  EXPECT_THAT(logger_->lines(),
              Contains(::testing::MatchesRegex("DEBUG orva\\.worker\\[[01]\\]: 3 logs dropped "
                                               "because of log pool being not exists")));
}

// Failed attempts: how many, the back-off numbers, the statistics and the log lines.
TEST_F(WorkerTest, RetriesAndGivingUp) {
  // One kind of failing answer with a retry limit, and the text the error must show in the
  // statistics and log lines.
  struct Case {
    int maxRetries;
    IntakeAnswer answer;
    std::string errText;
  };
  const Case cases[] = {
      {0, {500, "", {}}, "HttpError: 500"},
      {2, {500, "", {}}, "HttpError: 500"},
      {0, {201, "", {}}, "HttpError: 201"},  // only 200 is success
      {1, IntakeAnswer::Error(400, "PostBodyInvalid", "bad body"), "PostBodyInvalid: bad body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errText + " max " + std::to_string(c.maxRetries));
    // A fresh server, logger and statistics for each case, so counts and lines start from zero.
    IntakeServer server;
    server.intake.SetDefault(c.answer);
    auto logger = std::make_shared<RecordingLogger>();
    auto options = server.options(logger);
    options->MaxRetries = c.maxRetries;
    // A single sending task makes the order of the log lines fixed, so the whole list can be
    // compared at the end.
    options->WorkerNum = 1;
    std::atomic<int> onErrorCalls{0};
    // Returns a null batch on each call; the retries must go on regardless.
    options->OnError = [&](const base::Error&, const std::shared_ptr<LogGroupList>&) {
      ++onErrorCalls;
      return std::shared_ptr<LogGroupList>();
    };
    auto stat = newStat();
    std::vector<int> backoffs;
    WorkerTuning tuning;
    // No lock here: the one sending task calls this, and the test reads the vector only after
    // Stop.
    tuning.backoff = [&](int n) {
      backoffs.push_back(n);
      return 1ms;
    };
    auto w = newWorker(options, stat, tuning);
    ASSERT_THAT(w->PutLogs(Group("p", "l", {"a", "b", "c"})), IsOk());
    w->Flush(true);
    w->Stop();

    // The first send is not a retry: with maxRetries 2 there are 3 attempts, and back-offs
    // numbered 0 and 1.
    const int attempts = c.maxRetries + 1;
    EXPECT_EQ(server.intake.Received(), attempts);
    std::vector<int> wantBackoffs;
    for (int i = 0; i < c.maxRetries; ++i) wantBackoffs.push_back(i);
    EXPECT_EQ(backoffs, wantBackoffs);
    // OnError runs before a retry, not after the last failure, so with maxRetries 0 it is never
    // called.
    EXPECT_EQ(onErrorCalls.load(), c.maxRetries);
    EXPECT_EQ(stat->Retried.load(), c.maxRetries);
    EXPECT_EQ(stat->LastRetried.load(), c.maxRetries);
    EXPECT_EQ(stat->CurRetried.load(), c.maxRetries);
    EXPECT_EQ(stat->LastRetriedAt().empty(), c.maxRetries == 0);
    // A batch counts as failed once, when it is given up, however many attempts it took; its 3
    // logs are likewise counted once.
    EXPECT_EQ(stat->FailedBatches.load(), 1);
    EXPECT_EQ(stat->FailedLogs.load(), 3);
    EXPECT_EQ(stat->SentBatches.load(), 0);
    EXPECT_EQ(stat->LastError(), c.errText);

    // The full expected output in order. With maxRetries 2 that is 3 sends, 3 errors and 2 sleeps,
    // then the giving-up line and the stop line, 10 in all.
    std::vector<std::string> want;
    for (int i = 0; i < attempts; ++i) {
      want.push_back("DEBUG orva.worker[0]: sending 3 logs");
      want.push_back("WARN orva.worker[0]: send error, err=" + c.errText);
      if (i < c.maxRetries) want.push_back("INFO orva.worker[0]: sleep then retry");
    }
    // The number in brackets is the count of retries, not of attempts: 2 after three sends.
    want.push_back("WARN orva.worker[0]: max retries reached,tryed times[" +
                   std::to_string(c.maxRetries) + "], stop retry, 3 logs failed");
    want.push_back("INFO orva.worker[0]: cancel received");
    EXPECT_EQ(logger->lines(), want);
  }
}

// OnError sees the batch as handed over and the error; what it returns is sent from then on,
// while the statistics keep counting the original batch.
TEST_F(WorkerTest, OnErrorReplacesTheBody) {
  options_->MaxRetries = 2;
  // Two queued failures use up both retries; the third attempt gets the server's default answer
  // and succeeds.
  server_.intake.Push({500, "", {}});
  server_.intake.Push({503, "", {}});
  std::vector<std::string> errors;
  std::vector<std::vector<std::string>> seen;
  std::vector<const LogGroupList*> seenPtr;
  int call = 0;
  options_->OnError = [&](const base::Error& err, const std::shared_ptr<LogGroupList>& batch) {
    errors.push_back(err.ToString());
    seen.push_back(Msgs(*batch));
    // Kept only to compare addresses: both calls must be given the very same batch object.
    seenPtr.push_back(batch.get());
    // The first call swaps three logs for one, so the body sent next differs visibly from the
    // original.
    if (call++ == 0) {
      auto only = std::make_shared<LogGroupList>();
      *only->add_loggrouplist() = Group("p", "l", {"kept"});
      return only;
    }
    return std::make_shared<LogGroupList>();  // empty: the body stays the replacement
  };
  auto w = Start();
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"a", "b", "c"})), IsOk());
  w->Flush(true);

  auto reqs = server_.intake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_THAT(Msgs(reqs[0].batch), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Msgs(reqs[1].batch), ElementsAre("kept"));
  EXPECT_THAT(Msgs(reqs[2].batch), ElementsAre("kept"));
  EXPECT_THAT(errors, ElementsAre("HttpError: 500", "HttpError: 503"));
  ASSERT_EQ(seen.size(), 2u);
  // The second call still sees the original three logs, although the attempt that failed had
  // carried the replacement.
  EXPECT_THAT(seen[1], ElementsAre("a", "b", "c"));
  EXPECT_EQ(seenPtr[0], seenPtr[1]);
  // Counts the 3 original logs, even though the body that got through held one.
  EXPECT_EQ(stat_->SentLogs.load(), 3);
  EXPECT_EQ(stat_->SentBatches.load(), 1);
}

// Stop during a back-off abandons the batch at once, uncounted.
TEST_F(WorkerTest, StopDuringBackOff) {
  options_->MaxRetries = 5;
  options_->WorkerNum = 1;
  server_.intake.SetDefault({500, "", {}});
  WorkerTuning tuning;
  // Far longer than the 5 s allowed below, so the test passes only if Stop interrupts the wait.
  tuning.backoff = [](int) { return 60000ms; };
  auto w = Start(tuning);
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"a"})), IsOk());
  // Must not wait for the batch: Flush(true) would sit through the back-off.
  w->Flush(false);
  // Stop has to land inside the back-off, so wait until the log shows that the task has reached
  // it.
  ASSERT_TRUE(Eventually([&] {
    return ::testing::Matches(Contains("INFO orva.worker[0]: sleep then retry"))(logger_->lines());
  }));
  const auto t0 = std::chrono::steady_clock::now();
  w->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_THAT(logger_->lines(), Contains("INFO orva.worker[0]: cancel received, stop retry"));
  // Contains compares whole lines, so the longer "stop retry" line above does not match this one.
  EXPECT_THAT(logger_->lines(), Not(Contains("INFO orva.worker[0]: cancel received")));
  EXPECT_EQ(w->curBatches(), 0);
  EXPECT_EQ(stat_->FailedBatches.load(), 0);
  // The retry is counted only once the back-off is over, and this one was cut short.
  EXPECT_EQ(stat_->Retried.load(), 0);
  EXPECT_EQ(server_.intake.Received(), 1);
}

TEST_F(WorkerTest, PeriodicHandOverOfAQuietBuffer) {
  WorkerTuning tuning;
  tuning.tick = 50ms;
  // Much longer than the tick, so ticks pass in which only the quiet period holds the buffer back.
  tuning.quiet = 1000ms;
  auto w = Start(tuning);
  // Never handed over before: the first quiet tick sends the buffer.
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"first"})), IsOk());
  ASSERT_TRUE(server_.intake.WaitForRequests(1, 5s));
  EXPECT_EQ(w->bufferedLogs(), 0);

  // Within the quiet period of that hand-over, a quiet buffer waits.
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"second"})), IsOk());
  // About four ticks, yet well inside the 1000 ms quiet period.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.intake.Received(), 1);
  ASSERT_TRUE(server_.intake.WaitForRequests(2, 5s));
  EXPECT_THAT(Msgs(server_.intake.Requests()[1].batch), ElementsAre("second"));
}

TEST_F(WorkerTest, PeriodicHandOverWaitsWhileTheBufferGrows) {
  WorkerTuning tuning;
  tuning.tick = 250ms;
  // With no quiet period, growth of the buffer is the one thing that can delay the hand-over.
  tuning.quiet = 0ms;
  auto w = Start(tuning);
  // A log every 5 ms: every tick sees a new count and leaves the buffer alone.
  const auto end = std::chrono::steady_clock::now() + 900ms;
  int added = 0;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_THAT(w->PutLogs(Group("p", "l", {"x"})), IsOk());
    ++added;
    std::this_thread::sleep_for(5ms);
  }
  // 900 ms spans about three ticks of 250 ms, and none of them may have sent anything.
  EXPECT_EQ(server_.intake.Received(), 0);
  EXPECT_EQ(w->bufferedLogs(), added);
  // Once it stops growing, the next ticks hand it over.
  ASSERT_TRUE(server_.intake.WaitForRequests(1, 5s));
  // Nothing was split off or lost while waiting: all the logs arrive in one group of one batch.
  EXPECT_EQ(server_.intake.Requests()[0].batch.loggrouplist(0).logs_size(), added);
}

TEST_F(WorkerTest, FullBufferIsHandedOver) {
  WorkerTuning tuning;
  tuning.maxBufferLogs = 5;
  auto w = Start(tuning);
  std::vector<std::string> msgs;
  for (int i = 0; i < 12; ++i) msgs.push_back("m" + std::to_string(i));
  ASSERT_THAT(w->PutLogs(Group("p", "l", msgs)), IsOk());
  // 12 logs with a limit of 5: two batches of 5 leave during the one PutLogs call and 2 stay. The
  // limit is therefore checked as logs are added, not after the whole group.
  EXPECT_EQ(w->bufferedLogs(), 2);
  ASSERT_TRUE(server_.intake.WaitForRequests(2, 5s));

  WorkerTuning bytes;
  bytes.maxBufferBytes = 1000;
  // The second worker sends to the same server, so its batch is request number 3.
  auto w2 = Start(bytes);
  // The first 600 bytes stay below 1000; the second log takes the sum past the limit.
  ASSERT_THAT(w2->PutLogs(Group("p", "l", {std::string(600, 'a'), std::string(600, 'b')})), IsOk());
  EXPECT_EQ(w2->bufferedLogs(), 0);  // 1200 bytes reached the limit
  ASSERT_TRUE(server_.intake.WaitForRequests(3, 5s));
}

// With every sending task busy, a hand-over waits for one to be free.
TEST_F(WorkerTest, HandOverBlocksWhileEverySendingTaskIsBusy) {
  options_->WorkerNum = 1;
  // Each answer takes a second, which keeps the only task busy long enough to be measured.
  server_.intake.SetDefault({200, "", 1000ms});
  WorkerTuning tuning;
  // Each log fills the buffer, so each PutLogs is a hand-over in itself.
  tuning.maxBufferLogs = 1;
  auto w = Start(tuning);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"a"})), IsOk());  // taken by the only task
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"b"})), IsOk());  // waits for the task
  // The second PutLogs had to sit out most of the first exchange; 900 instead of 1000 leaves room
  // for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  w->Flush(true);
  EXPECT_EQ(stat_->SentBatches.load(), 2);
}

TEST_F(WorkerTest, FlushWithAckWaitsForBatchesInFlight) {
  // The slow answer makes sure the batch is still on its way when Flush is called.
  server_.intake.SetDefault({200, "", 300ms});
  WorkerTuning tuning;
  tuning.maxBufferLogs = 1;
  auto w = Start(tuning);
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"a"})), IsOk());  // handed over at once
  EXPECT_EQ(w->bufferedLogs(), 0);
  w->Flush(true);  // nothing buffered, but one batch in flight
  EXPECT_EQ(stat_->SentBatches.load(), 1);
  EXPECT_EQ(w->curBatches(), 0);
}

TEST_F(WorkerTest, DeduplicationOnHandOver) {
  auto options = std::make_shared<ClientOptions>(*options_);
  options->Deduplication = std::make_shared<Deduplication>();
  options->Deduplication->Keys = {"msg"};
  options->Deduplication->Ratio = 0.05;
  // The three "conn" messages differ only in a digit, and in this mode they count as the same.
  options->Deduplication->Mode = "digit";
  options_ = options;
  auto w = Start();
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"conn 1 lost", "conn 2 lost", "other", "conn 3 lost"})),
              IsOk());
  w->Flush(true);
  auto reqs = server_.intake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The first wording is kept, and 3x includes it: one log kept plus two merged into it.
  EXPECT_THAT(Msgs(reqs[0].batch), ElementsAre("conn 1 lost [repeated 3x times, merged]", "other"));
  EXPECT_EQ(stat_->DuplicatedLogs.load(), 2);
  // Counts what is left after merging: 4 logs less 2 duplicates.
  EXPECT_EQ(stat_->SentLogs.load(), 2);
}

TEST_F(WorkerTest, DownSamplingAndRateLimitOnTheWayIn) {
  options_->DownSampleRate = 0.25;
  options_->RateLimit = 2;
  int64_t fakeNow = 1700000000000;
  int64_t slept = 0;
  WorkerTuning tuning;
  tuning.rateClock = RateClock{[&] { return fakeNow; },
                               [&](int64_t ms) {
                                 // Sleeping moves the fake clock forward, so the limiter sees time
                                 // pass while the test does not wait.
                                 fakeNow += ms;
                                 slept += ms;
                               }};
  auto w = Start(tuning);
  ASSERT_NE(w->rateLimiter(), nullptr);
  EXPECT_EQ(w->rateLimiter()->slotsLen, 10);
  // 2 logs per second spread over 10 slots gives 0.2 for each slot.
  EXPECT_DOUBLE_EQ(w->rateLimiter()->limitPerSlotPerSec, 0.2);
  ASSERT_NE(w->downSampler(), nullptr);
  // 1 / 0.25: one log in four is kept.
  EXPECT_DOUBLE_EQ(w->downSampler()->divider, 4);

  std::vector<std::string> msgs;
  for (int i = 0; i < 20; ++i) msgs.push_back("m" + std::to_string(i));
  ASSERT_THAT(w->PutLogs(Group("p", "l", msgs)), IsOk());
  // 20 logs with one in four kept: 5 stay and 15 are counted as down-sampled.
  EXPECT_EQ(stat_->DownSampledLogs.load(), 15);
  EXPECT_EQ(w->bufferedLogs(), 5);
  EXPECT_GE(slept, 1000);  // 5 logs at 2 per second
  w->Flush(true);
  // The choice is by position and starts with the first log, so indexes 0, 4, 8, 12 and 16 remain.
  EXPECT_THAT(Msgs(server_.intake.Requests()[0].batch),
              ElementsAre("m0", "m4", "m8", "m12", "m16"));
}

TEST_F(WorkerTest, StopLeavesNoThreadAndRefusesLogs) {
  // The intake's server starts its own threads in the background: wait until they are all up.
  const int before = base::SettledThreadCount();
  options_->WorkerNum = 3;
  server_.intake.SetDefault({200, "", 200ms});
  auto w = Start();
  // Three sending tasks and one more thread of the worker. The count covers the whole process,
  // hence the baseline taken before Start.
  EXPECT_EQ(ThreadCount(), before + 4);
  EXPECT_EQ(w->runningTasks(), 4);
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"in flight"})), IsOk());
  // Does not wait, so the first batch is under way with its 200 ms answer while the next log is
  // put in the buffer.
  w->Flush(false);
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"left in the buffer"})), IsOk());
  w->Stop();  // the exchange in flight ends first
  // A finished thread may linger in the process count for a moment, so this polls, whereas
  // runningTasks is exact at once.
  EXPECT_EQ(CountSettlesAt(ThreadCount, before), before);
  EXPECT_EQ(w->runningTasks(), 0);
  EXPECT_EQ(stat_->SentBatches.load(), 1);
  EXPECT_THAT(w->PutLogs(Group("p", "l", {"late"})), HasErrorCode("ClientStopped"));
  w->Flush(true);  // returns at once
  w->Stop();       // again: nothing happens
  // Stop does not flush: the log left in the buffer was never sent.
  EXPECT_EQ(server_.intake.Received(), 1);
}

// No sending task at all (a negative WorkerNum stays as it is): a hand-over cannot block Stop.
TEST_F(WorkerTest, HandOverWithoutSendingTasksEndsAtStop) {
  options_->WorkerNum = -1;
  auto w = Start();
  ASSERT_THAT(w->PutLogs(Group("p", "l", {"a"})), IsOk());
  // On its own thread, because no task will ever take the batch and Flush blocks until Stop
  // releases it.
  std::thread flusher([&] { w->Flush(true); });
  // Gives the flusher time to reach the blocked hand-over before Stop is called.
  std::this_thread::sleep_for(50ms);
  w->Stop();
  // Would hang here if Stop did not release the waiting Flush.
  flusher.join();
  // The abandoned batch is taken off the count again, although no task ever held it.
  EXPECT_EQ(w->curBatches(), 0);
  EXPECT_EQ(server_.intake.Received(), 0);
}

}  // namespace
}  // namespace orva
