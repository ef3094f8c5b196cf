// Deduplication of a batch: digit and word templates, the merge rule, skipped groups, the order
// of the global and per-pool passes.
#include "sdk/orva/shipping/dedup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orva {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A group with one log per value under key "msg", at times 0, 1, 2, ...
LogGroup GroupOf(const std::vector<std::string>& msgs) {
  LogGroup g;
  int64_t t = 0;
  for (const std::string& m : msgs) {
    Log* log = g.add_logs();
    log->set_time(t++);
    Log_Content* c = log->add_contents();
    c->set_key("msg");
    c->set_value(m);
  }
  return g;
}

// Each log's first "msg" value, or "-" without one.
std::vector<std::string> Msgs(const LogGroup& g) {
  std::vector<std::string> out;
  for (const Log& log : g.logs()) {
    std::string v = "-";
    for (const Log_Content& c : log.contents()) {
      if (c.key() == "msg") {
        v = c.value();
        break;
      }
    }
    out.push_back(v);
  }
  return out;
}

DedupPass Digit(double ratio) { return DedupPass{ratio, false, ratio}; }
DedupPass Word(double ratio, double minFrequency) { return DedupPass{ratio, true, minFrequency}; }

const std::vector<std::string> kConnLost = {"conn 1 lost", "alpha",       "conn 2 lost", "beta",
                                            "gamma",       "conn 3 lost", "delta",       "epsilon",
                                            "conn 4 lost", "zeta"};

TEST(DeduplicateLogGroupTest, DigitModeMergesFrequentTemplates) {
  LogGroup g = GroupOf(kConnLost);
  EXPECT_EQ(DeduplicateLogGroup(&g, "msg", Digit(0.05)), 3);
  EXPECT_THAT(Msgs(g), ElementsAre("conn 1 lost [repeated 4x times, merged]", "alpha", "beta",
                                   "gamma", "delta", "epsilon", "zeta"));
  // Survivors keep their order and their own times.
  EXPECT_EQ(g.logs(1).time(), 1);
  EXPECT_EQ(g.logs(6).time(), 9);

  LogGroup strict = GroupOf(kConnLost);
  EXPECT_EQ(DeduplicateLogGroup(&strict, "msg", Digit(0.5)), 0);  // 4 of 10 is below one half
  EXPECT_THAT(Msgs(strict), ElementsAreArray(kConnLost));
}

TEST(DeduplicateLogGroupTest, SingleLogTemplateIsNeverMerged) {
  LogGroup g = GroupOf({"only 1"});
  EXPECT_EQ(DeduplicateLogGroup(&g, "msg", Digit(0.0001)), 0);
  EXPECT_THAT(Msgs(g), ElementsAre("only 1"));
}

// Logs without the key and logs of digits only share the empty template: the first stays as it
// is (nothing to annotate when the key is missing), the others go.
TEST(DeduplicateLogGroupTest, EmptyTemplates) {
  LogGroup g = GroupOf({"123", "x", "45"});
  Log* bare = g.add_logs();
  bare->add_contents()->set_key("other");
  EXPECT_EQ(DeduplicateLogGroup(&g, "msg", Digit(0.05)), 2);
  EXPECT_THAT(Msgs(g), ElementsAre("123 [repeated 3x times, merged]", "x"));

  LogGroup missing;
  for (int i = 0; i < 3; ++i) missing.add_logs()->add_contents()->set_key("other");
  EXPECT_EQ(DeduplicateLogGroup(&missing, "msg", Digit(0.05)), 2);
  ASSERT_EQ(missing.logs_size(), 1);
  EXPECT_EQ(missing.logs(0).contents(0).value(), "");
}

TEST(DeduplicateLogGroupTest, OnlyTheFirstContentUnderTheKeyIsAnnotated) {
  LogGroup g = GroupOf({"a1", "a2"});
  Log_Content* second = g.mutable_logs(0)->add_contents();
  second->set_key("msg");
  second->set_value("again");
  EXPECT_EQ(DeduplicateLogGroup(&g, "msg", Digit(0.05)), 1);
  ASSERT_EQ(g.logs_size(), 1);
  EXPECT_EQ(g.logs(0).contents(0).value(), "a1 [repeated 2x times, merged]");
  EXPECT_EQ(g.logs(0).contents(1).value(), "again");
}

TEST(DeduplicateLogGroupTest, WordModeLeavesOutTheRarestWord) {
  const std::vector<std::string> msgs = {"user alice login", "user bob login", "user carol login",
                                         "disk full"};
  LogGroup g = GroupOf(msgs);
  EXPECT_EQ(DeduplicateLogGroup(&g, "msg", Word(0.05, 0.1)), 2);
  EXPECT_THAT(Msgs(g), ElementsAre("user alice login [repeated 3x times, merged]", "disk full"));

  LogGroup strict = GroupOf(msgs);
  EXPECT_EQ(DeduplicateLogGroup(&strict, "msg", Word(0.05, 0.05)), 0);  // 1/11 is above 0.05
  EXPECT_THAT(Msgs(strict), ElementsAreArray(msgs));
}

TEST(DedupTemplatesTest, Words) {
  struct Case {
    std::vector<std::string> values;  // contents under the key, in one log
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"a1b,c 2d"}, {"ab", "c", "d"}},
      {{"  ,, "}, {}},
      {{"tab\there x-y"}, {"tab\there", "x-y"}},
      {{"one two", "three"}, {"one", "two", "three"}},  // every content under the key
      {{"12 34"}, {}},
  };
  for (const Case& c : cases) {
    google::protobuf::RepeatedPtrField<Log> logs;
    Log* log = logs.Add();
    for (const std::string& v : c.values) {
      Log_Content* content = log->add_contents();
      content->set_key("msg");
      content->set_value(v);
    }
    log->add_contents()->set_value("other key");
    WordFrequency wf = calWordFrequency(logs, "msg");
    ASSERT_EQ(wf.words.size(), 1u);
    EXPECT_EQ(wf.words[0], c.want) << c.values[0];
    EXPECT_EQ(wf.total, static_cast<int>(c.want.size()));
  }
}

TEST(DedupTemplatesTest, InferTemplateTakesTheEarliestRarestWord) {
  const std::unordered_map<std::string, int> counts = {{"a", 5}, {"b", 1}, {"c", 1}, {"d", 9}};
  EXPECT_EQ(inferTemplate({"a", "b", "c", "b"}, counts, 0.5, 16), "acb");
  EXPECT_EQ(inferTemplate({"a", "b"}, counts, 0.01, 16), "ab");  // 1/16 above 0.01: keep all
  EXPECT_EQ(inferTemplate({}, counts, 0.5, 0), "");
}

TEST(DedupTemplatesTest, RemoveDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"conn 1 lost", "conn  lost"},
      {"2024-01-02", "--"},
      {"caf\xC3\xA9 9", "caf\xC3\xA9 "},
      {"bad\xFF"
       "1",
       "bad\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut-off sequence: one U+FFFD per byte
  };
  for (const auto& [in, want] : cases) {
    Log log;
    Log_Content* c = log.add_contents();
    c->set_key("msg");
    c->set_value(in);
    EXPECT_EQ(removeDigits(log, "msg"), want) << in;
  }
  EXPECT_EQ(removeDigits(Log(), "msg"), "");
}

DedupSettings Global(std::vector<std::string> keys, DedupPass pass) {
  DedupSettings s;
  s.keys = std::move(keys);
  s.pass = pass;
  return s;
}

TEST(DeduplicateTest, SkipsGroupsSpanningMoreThan1000) {
  struct Case {
    int64_t lastTime;
    int wantRemoved;
  };
  for (const Case& c : {Case{1001, 0}, Case{1000, 1}, Case{-5000, 1}}) {
    LogGroupList list;
    *list.add_loggrouplist() = GroupOf({"a 1", "a 2"});
    list.mutable_loggrouplist(0)->mutable_logs(1)->set_time(c.lastTime);
    EXPECT_EQ(Deduplicate(Global({"msg"}, Digit(0.05)), &list), c.wantRemoved) << c.lastTime;
  }
  // Extreme times: the difference wraps instead of overflowing.
  LogGroupList list;
  *list.add_loggrouplist() = GroupOf({"a 1", "a 2"});
  list.mutable_loggrouplist(0)->mutable_logs(0)->set_time(INT64_MIN);
  list.mutable_loggrouplist(0)->mutable_logs(1)->set_time(INT64_MAX);
  EXPECT_EQ(Deduplicate(Global({"msg"}, Digit(0.05)), &list), 1);  // wraps to -1
}

// The second key's pass counts what the first left and sees its annotation.
TEST(DeduplicateTest, KeysRunInOrderOnWhatThePassBeforeLeft) {
  LogGroup g = GroupOf({"x 1", "x 2", "y 3", "y 4"});
  const char* tags[] = {"t", "t", "u", "t"};
  for (int i = 0; i < 4; ++i) {
    Log_Content* c = g.mutable_logs(i)->add_contents();
    c->set_key("tag");
    c->set_value(tags[i]);
  }
  LogGroupList list;
  *list.add_loggrouplist() = g;
  // msg pass: x (2 logs) and y (2 logs) merge -> 2 left, tags t and u: nothing more.
  // Ratio 0.5 on the tag pass: 2 logs, t and u once each -> no merge.
  EXPECT_EQ(Deduplicate(Global({"msg", "tag"}, Digit(0.5)), &list), 2);
  EXPECT_THAT(Msgs(list.loggrouplist(0)),
              ElementsAre("x 1 [repeated 2x times, merged]", "y 3 [repeated 2x times, merged]"));

  // Annotations are seen by a later pass over the same key.
  LogGroupList again;
  *again.add_loggrouplist() = GroupOf({"a 1", "a 2", "a 3 [repeated 2x times, merged]"});
  EXPECT_EQ(Deduplicate(Global({"msg", "msg"}, Digit(0.05)), &again), 2);
  EXPECT_THAT(Msgs(again.loggrouplist(0)),
              ElementsAre("a 1 [repeated 2x times, merged] [repeated 2x times, merged]"));
}

TEST(DeduplicateTest, PoolEntriesApplyToTheirGroupsAfterTheGlobalKeys) {
  DedupSettings s = Global({"msg"}, Digit(0.5));
  s.pools.push_back(DedupPoolPass{{"msg"}, Word(0.05, 0.5), "proj", "pool"});
  s.pools.push_back(DedupPoolPass{{"msg"}, Digit(0.05), "", ""});  // unset reads as empty

  LogGroupList list;
  // Matched by the first pool: the global digit pass merges "n 1"/"n 2" (2 of 4 reaches 0.5),
  // then the word pass merges "a b" with "a c" (rarest word left out: b, c).
  LogGroup* matched = list.add_loggrouplist();
  *matched = GroupOf({"n 1", "a b", "n 2", "a c"});
  matched->set_project("proj");
  matched->set_pool("pool");
  // Same texts, no project or pool: the second entry's digit pass (ratio 0.05) applies.
  *list.add_loggrouplist() = GroupOf({"n 1", "q 1", "n 2", "q 2", "r"});
  // Project set but to another pool: only the global pass.
  LogGroup* other = list.add_loggrouplist();
  *other = GroupOf({"n 1", "n 2", "m", "k", "j"});
  other->set_project("proj");
  other->set_pool("elsewhere");

  EXPECT_EQ(Deduplicate(s, &list), 2 + 2 + 0);
  // The word pass sees the annotated "n 1 [...]" line as its own template.
  EXPECT_THAT(Msgs(list.loggrouplist(0)),
              ElementsAre("n 1 [repeated 2x times, merged]", "a b [repeated 2x times, merged]"));
  EXPECT_THAT(Msgs(list.loggrouplist(1)), ElementsAre("n 1 [repeated 2x times, merged]",
                                                      "q 1 [repeated 2x times, merged]", "r"));
  EXPECT_THAT(Msgs(list.loggrouplist(2)), ElementsAre("n 1", "n 2", "m", "k", "j"));
}

// Only the exact text "word" selects word mode; pool entries keep their own options.
TEST(DeduplicateTest, SettingsFromTheClientOptions) {
  Deduplication d;
  d.Keys = {"msg", "k2"};
  d.Ratio = 0.3;
  d.MinFrequency = 0.2;
  d.Mode = "Word";
  DeduplicationLogPool pool;
  pool.Keys = {"msg"};
  pool.Ratio = 0.1;
  pool.MinFrequency = 0.4;
  pool.Mode = "word";
  pool.ProjectName = "proj";
  pool.PoolName = "pool";
  d.LogPoolOptions.push_back(pool);

  const DedupSettings s = DedupSettingsFrom(d);
  EXPECT_EQ(s.keys, d.Keys);
  EXPECT_FALSE(s.pass.wordMode);
  EXPECT_DOUBLE_EQ(s.pass.ratio, 0.3);
  ASSERT_EQ(s.pools.size(), 1u);
  EXPECT_TRUE(s.pools[0].pass.wordMode);
  EXPECT_DOUBLE_EQ(s.pools[0].pass.ratio, 0.1);
  EXPECT_DOUBLE_EQ(s.pools[0].pass.minFrequency, 0.4);
  EXPECT_EQ(s.pools[0].projectName, "proj");
  EXPECT_EQ(s.pools[0].poolName, "pool");
}

}  // namespace
}  // namespace orva
