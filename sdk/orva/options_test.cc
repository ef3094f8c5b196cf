/*
 * Tests the defaults that init writes, the standard-output logger and the start and stop of
 * clients. Most cases take a record from Quiet, change a few fields, run init and compare the
 * outcome. The logger is checked through a pipe, so its real output is read back rather than a
 * mock's.
 */
#include "sdk/orva/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include "sdk/orva/client.h"
#include "sdk/orva/fake_http_test.h"

namespace orva {
namespace {

using ::testing::MatchesRegex;

// The logger and HTTP client are preset so that init keeps them and builds neither default.
// Credentials stay null, which leaves the choice of holder to init.
std::shared_ptr<ClientOptions> Quiet() {
  auto o = std::make_shared<ClientOptions>();
  o->Logger = std::make_shared<testing_fakes::CapturingLogger>();
  o->HTTPClient = std::make_shared<testing_fakes::FakeHttp>();
  return o;
}

TEST(InitTest, Credentials) {
  auto both = Quiet();
  both->AccessKey = "id";
  both->SecretKey = "secret";
  both->init();
  ASSERT_NE(both->Credentials, nullptr);
  // Pointer comparison shows which branch ran: the shared chain is one object for the process,
  // while a key pair gets a new holder.
  EXPECT_NE(both->Credentials, DefaultChainCredentials());
  EXPECT_EQ(both->Credentials->Get()->AccessKeyID, "id");

  auto idOnly = Quiet();
  idOnly->AccessKey = "id";
  idOnly->init();
  EXPECT_EQ(idOnly->Credentials, DefaultChainCredentials());

  auto preset = Quiet();
  preset->AccessKey = "id";
  preset->SecretKey = "secret";
  auto mine = credentials::NewStaticCredentials("other", "s", "");
  preset->Credentials = mine;
  preset->init();
  // The preset holder must win even though both keys are set as well.
  EXPECT_EQ(preset->Credentials, mine);
}

TEST(InitTest, Defaults) {
  auto o = Quiet();
  auto logger = o->Logger;
  o->init();
  EXPECT_EQ(o->LogLevel, 2);
  EXPECT_EQ(o->Logger, logger);
  EXPECT_EQ(o->WorkerNum, 2);
  EXPECT_EQ(o->CompressMethod, "");
  EXPECT_EQ(o->MaxRetries, 0);
  EXPECT_EQ(o->AppName, std::string(kSdkVersionTag) + "_");
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(std::string(kSdkVersionTag).rfind("0.5.2", 0), 0u);

  auto n = Quiet();
  // Only 0 counts as unset for LogLevel, so a negative level must survive init.
  n->LogLevel = -1;
  n->WorkerNum = 5;
  n->AppName = "web";
  n->init();
  EXPECT_EQ(n->LogLevel, -1);
  EXPECT_EQ(n->WorkerNum, 5);
  EXPECT_EQ(n->AppName, std::string(kSdkVersionTag) + "_web");
  n->init();  // every init rewrites it again
  EXPECT_EQ(n->AppName, std::string(kSdkVersionTag) + "_" + std::string(kSdkVersionTag) + "_web");

  // Made without Quiet because HTTPClient must be null for init to supply one. The logger is
  // borrowed from above so that no standard one is created.
  auto h = std::make_shared<ClientOptions>();
  h->Logger = logger;
  h->init();
  EXPECT_NE(h->HTTPClient, nullptr);
}

TEST(InitTest, CompressMethodAndMachineId) {
  struct {
    const char* in;
    const char* want;
  } methods[] = {{"none", "none"}, {"", ""}, {"LZ4", "lz4"}, {"gzip", "lz4"}, {"NONE", "lz4"}};
  // The match is case-sensitive: "NONE" is not "none", so it ends up as "lz4" like an unknown
  // method.
  for (const auto& c : methods) {
    auto o = Quiet();
    o->CompressMethod = c.in;
    o->init();
    EXPECT_EQ(o->CompressMethod, c.want) << c.in;
  }
  // Both ends of the accepted range must be kept as they are.
  for (int id : {1, 1023}) {
    auto o = Quiet();
    o->MachineId = id;
    o->init();
    EXPECT_EQ(o->MachineId, id);
  }
  for (int id : {0, -5, 1024}) {
    // The replacement is random, so one draw could miss a value out of range; twenty make that
    // less likely.
    for (int i = 0; i < 20; ++i) {
      auto o = Quiet();
      o->MachineId = id;
      o->init();
      EXPECT_GE(o->MachineId, 1);
      EXPECT_LE(o->MachineId, 1023);
    }
  }
}

TEST(InitTest, Deduplication) {
  auto o = Quiet();
  o->Deduplication = std::make_shared<Deduplication>();
  o->Deduplication->MinBatchSize = 500;
  o->Deduplication->Ratio = 0.2;
  // A negative frequency must take this scope's own Ratio, 0.2, and not the built-in 0.05.
  o->Deduplication->MinFrequency = -1;
  DeduplicationLogPool zero;
  DeduplicationLogPool nan;
  // NaN makes any ordered comparison false, so these values would expose a default check written
  // as <= 0.
  nan.Ratio = std::nan("");
  nan.MinFrequency = std::nan("");
  nan.Mode = "exact";
  o->Deduplication->LogPoolOptions = {zero, nan};
  o->init();
  const auto& d = *o->Deduplication;
  EXPECT_EQ(d.MinBatchSize, 500);
  EXPECT_EQ(d.Ratio, 0.2);
  EXPECT_EQ(d.MinFrequency, 0.2);
  EXPECT_EQ(d.Mode, "digit");
  EXPECT_EQ(d.LogPoolOptions[0].MinBatchSize, 1000);
  EXPECT_EQ(d.LogPoolOptions[0].Ratio, 0.05);
  EXPECT_EQ(d.LogPoolOptions[0].MinFrequency, 0.05);
  EXPECT_EQ(d.LogPoolOptions[1].Ratio, 0.05);
  EXPECT_EQ(d.LogPoolOptions[1].MinFrequency, 0.05);
  EXPECT_EQ(d.LogPoolOptions[1].Mode, "exact");
  EXPECT_TRUE(d.LogPoolOptions[1].Keys.empty());
}

// Lines of the standard-output logger, written to a pipe.
std::vector<std::string> LoggedLines(int level) {
  // The lines are all written before the first read, which works because four short lines fit in
  // the pipe's buffer.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  {
    StdOutLogger logger(level, fds[1]);
    logger.Debugf("d %d", 1);
    logger.Infof("i %s", "x");
    logger.Warnf("w");
    logger.Errorf("e %s %d", "y", 2);
  }
  // read reports the end of the data only when no write end is open; without this close the loop
  // below would wait forever.
  close(fds[1]);
  std::string all;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text that ends in a newline becomes a line, so a message logged without one would be
  // missing from the result.
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(all.substr(start, nl - start));
  }
  return lines;
}

TEST(StdOutLoggerTest, LevelsAndLineForm) {
  struct Case {
    int level;
    std::vector<std::string> words;
  } cases[] = {
      {1, {"DEBUG d 1", "INFO i x", "WARN w", "ERROR e y 2"}},
      {2, {"INFO i x", "WARN w", "ERROR e y 2"}},
      {-1, {"INFO i x", "WARN w", "ERROR e y 2"}},
      {3, {"WARN w", "ERROR e y 2"}},
      {4, {"ERROR e y 2"}},
      {5, {}},
  };
  // Level 1 prints everything, -1 behaves like 2, and 5 silences even errors.
  for (const auto& c : cases) {
    auto lines = LoggedLines(c.level);
    ASSERT_EQ(lines.size(), c.words.size()) << c.level;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                         "\\.[0-9]{3}\\+0800 .*"));
      // The time takes 28 characters (10 for the date, 1 for T, 8 for the clock, 4 for
      // milliseconds, 5 for the zone) and a space follows, so the level word starts at 29.
      EXPECT_EQ(lines[i].substr(29), c.words[i]) << c.level;
    }
  }
}

TEST(StdOutLoggerTest, FirstLevelWins) {
  auto a = GetStdLogger(3);
  auto b = GetStdLogger(1);
  EXPECT_EQ(a, b);
  auto* std_logger = dynamic_cast<StdOutLogger*>(a.get());
  ASSERT_NE(std_logger, nullptr);
  // The level is read back instead of expecting 3, because other code in the same process may have
  // made the logger first.
  int first = std_logger->level();
  EXPECT_EQ(dynamic_cast<StdOutLogger*>(GetStdLogger(first + 1).get())->level(), first);
}

TEST(ClientTest, WithAndWithoutWorker) {
  auto o = Quiet();
  o->AccessKey = "id";
  o->SecretKey = "secret";
  o->Endpoint = "http://127.0.0.1:1";
  auto plain = NewClientWithoutWorker(o);
  EXPECT_FALSE(plain->hasWorker());
  // The client must hold the very same record, not a copy of it.
  EXPECT_EQ(plain->options(), o);
  plain->Stop();
  auto full = NewClient(Quiet());
  EXPECT_TRUE(full->hasWorker());
  EXPECT_FALSE(full->stat()->StartedAt().empty());
  full->Stop();
  full->Stop();  // idempotent
}

}  // namespace
}  // namespace orva
