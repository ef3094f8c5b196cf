// The shipping worker inside a Client: NewClient starts its tasks, Stop ends them all.
#include "sdk/orva/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/process_counts.h"
#include "sdk/orva/shipping/intake_fixture.h"
#include "sdk/orva/shipping/worker.h"

namespace orva {
namespace {

using testing_support::IntakeServer;
using testing_support::RecordingLogger;

using base::CountSettlesAt;
using base::SettledThreadCount;
using base::ThreadCount;

// The same options object serves every round, so stopping one client must leave it usable for the
// next.
TEST(ClientWorkerTest, NewClientStartsTheTasksAndStopEndsThemAll) {
  IntakeServer server;
  auto logger = std::make_shared<RecordingLogger>();
  auto options = server.options(logger);
  options->WorkerNum = 3;
  // The baseline is taken after the server is built, so any threads the server already runs are
  // counted in it and the later differences belong to the client alone.
  const int before = SettledThreadCount();
  for (int round = 0; round < 3; ++round) {
    auto client = NewClient(options);
    ASSERT_TRUE(client->hasWorker());
    EXPECT_FALSE(client->stat()->StartedAt().empty());
    EXPECT_EQ(ThreadCount(), before + 4);  // three sending tasks and the periodic task
    client->Flush(true);                   // nothing buffered: returns at once
    client->Stop();
    EXPECT_EQ(CountSettlesAt(ThreadCount, before), before) << "round " << round;
  }
  // Dropping a client without Stop ends its tasks too.
  { auto client = NewClient(options); }
  EXPECT_EQ(CountSettlesAt(ThreadCount, before), before);
}

// Both ways of having no running worker, a stopped client and one built without a worker, must
// give the same error code from PutLogs.
TEST(ClientWorkerTest, PutLogsShipsThroughTheClientAndIsRefusedWithoutAWorker) {
  IntakeServer server;
  auto logger = std::make_shared<RecordingLogger>();
  auto options = server.options(logger);
  auto client = NewClient(options);
  LogGroup group;
  group.set_project("p");
  group.set_pool("lp");
  for (int i = 0; i < 5; ++i) {
    Log* log = group.add_logs();
    log->set_time(1700000000 + i);
    Log_Content* c = log->add_contents();
    c->set_key("msg");
    c->set_value("line " + std::to_string(i));
  }
  ASSERT_TRUE(client->PutLogs(group).ok());
  // The flush has to come before the count is read, because PutLogs returning ok does not by
  // itself show that the five logs have reached the server.
  client->Flush(true);
  EXPECT_EQ(server.intake.LogsAccepted(), 5);
  client->Stop();
  EXPECT_TRUE(HasCode(client->PutLogs(group), kClientStoppedError));

  auto bare = NewClientWithoutWorker(server.options(logger));
  EXPECT_TRUE(HasCode(bare->PutLogs(group), kClientStoppedError));
}

}  // namespace
}  // namespace orva
