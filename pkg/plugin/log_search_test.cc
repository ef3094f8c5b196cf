/*
 * Tests the response helpers directly, and runLogQuery through a client whose HTTP side is
 * scripted. Where a request is expected, the test sets the answer first, runs the search, then
 * looks at the rows or error that come back, the requests sent or the lines logged. The later
 * tests cover large and broken answers, including what a watcher is told while the answer is still
 * being read and when the search fails after that.
 */
#include "pkg/plugin/log_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/error_matchers.h"
#include "pkg/plugin/plugin_testing.h"

namespace plugin {
namespace {

using testing::CapturedLog;
using testing::ClientOver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedHttp;

// The status is 400 and the request id set whatever the arguments, so only code and message vary
// between cases.
orva::ErrorResp Envelope(std::string code, std::string message) {
  orva::ErrorResp e;
  e.ErrorCode = std::move(code);
  e.ErrorMessage = std::move(message);
  e.requestId = "req-1";
  e.statusCode = 400;
  return e;
}

// With neither part set there is no error, although the status is 400. With both, the text is
// "code: message" and the call's name is left out; with one, the name leads and that part follows.
TEST(ValidateOrvaResponseTest, TextDependsOnWhichPartsAreSet) {
  struct Case {
    std::string code, message, want;
  } cases[] = {
      {"", "", ""},
      {"ProjectNotExist", "project x does not exist", "ProjectNotExist: project x does not exist"},
      {"", "bad thing", "GetLogs failed: bad thing"},
      {"Throttled", "", "GetLogs failed: Throttled"},
  };
  for (const auto& c : cases) {
    base::Error err = validateOrvaResponse("GetLogs", Envelope(c.code, c.message));
    EXPECT_EQ(err.ToString(), c.want) << c.code << "/" << c.message;
  }
}

TEST(LogOrvaResponseTest, LogsTheEnvelopeInOrder) {
  CapturedLog log;
  logOrvaResponse(log.logger(), "runLogQuery GetLogs", Envelope("E", "m"));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "info");
  EXPECT_EQ(lines[0].message, "runLogQuery GetLogs response");
  EXPECT_THAT(lines[0].Keys(),
              ElementsAre("statusCode", "requestId", "hasError", "errorCode", "errorMessage"));
  EXPECT_EQ(lines[0].Get("statusCode"), "400");
  EXPECT_EQ(lines[0].Get("hasError"), "true");
}

TEST(ResolveRangeTest, DecimalTextsOrDefaults) {
  const int64_t now = 1700000000000;
  // Each text falls back by itself: "1700000000000" with "x" keeps the start and takes now for the
  // end. An empty start gives 1700000000000 - 3600000 = 1699996400000. White space, fractions,
  // exponents and 9223372036854775808, one past the largest int64_t, all count as unreadable.
  struct Case {
    std::string_view from, to;
    int64_t want_from, want_to;
  } cases[] = {
      {"", "", now - 3600000, now},
      {"1700000000000", "x", 1700000000000, now},
      {" 5", "6 ", now - 3600000, now},
      {"+5", "-6", 5, -6},
      {"9223372036854775807", "-9223372036854775808", INT64_MAX, INT64_MIN},
      {"9223372036854775808", "1.5", now - 3600000, now},
      {"1e3", "0x10", now - 3600000, now},
      {"-", "+", now - 3600000, now},
  };
  for (const auto& c : cases) {
    MillisRange r = resolveRange(c.from, c.to, now);
    EXPECT_EQ(r.from, c.want_from) << c.from;
    EXPECT_EQ(r.to, c.want_to) << c.to;
  }
}

class RunLogQueryTest : public ::testing::Test {
 protected:
  // The client ends when this returns, so the tests read the rows after it is gone. The window is
  // fixed at 3.6 seconds.
  base::Result<LogRows> Run(std::string_view project, std::string_view logpool,
                            std::string_view query) {
    auto client = ClientOver(http_);
    return runLogQuery(log_.logger(), *client, project, logpool, query, 1700000000000,
                       1700000003600);
  }
  // Held here so that a test can set the answer before Run and read the requests after it.
  std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
  CapturedLog log_;
};

TEST_F(RunLogQueryTest, BlankSearchTextSendsNothingAndGivesNoRows) {
  // The search text is checked before the project.
  base::Result<LogRows> rows = Run("  ", "", " \t ");
  ASSERT_THAT(rows, base::IsOk());
  EXPECT_EQ(rows->size(), 0u);
  EXPECT_TRUE(http_->requests().empty());
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "runLogQuery parameters");
  EXPECT_THAT(lines[0].Keys(), ElementsAre("project", "logpool", "queryText", "fromMillis",
                                           "toMillis", "fromTime", "toTime"));
  // Whole seconds show no fraction, and 600 ms shows as .6 without trailing zeros. Get returns a
  // text with its quotes; Text, used further down, returns it bare.
  EXPECT_EQ(lines[0].Get("fromTime"), "\"2023-11-14T22:13:20Z\"");
  EXPECT_EQ(lines[0].Get("toTime"), "\"2023-11-14T22:13:23.6Z\"");
  EXPECT_EQ(lines[1].level, "warn");
  EXPECT_EQ(lines[1].message, "runLogQuery skipped because query text is empty");
}

TEST_F(RunLogQueryTest, BlankProjectOrLogpoolFailsWithoutRequest) {
  // C2 A0 is the no-break space, which counts as blank. The pool is filled in here, so the project
  // check is the one that fails.
  EXPECT_THAT(Run("\xC2\xA0", "pool", "*"), base::HasErrorText("project cannot be empty"));
  EXPECT_THAT(Run("proj", " ", "*"), base::HasErrorText("logpool cannot be empty"));
  EXPECT_TRUE(http_->requests().empty());
  // Both searches write to the same log; each stops after its warning, before the line that shows
  // the request.
  EXPECT_THAT(log_.Messages(),
              ElementsAre("runLogQuery parameters", "runLogQuery project is empty",
                          "runLogQuery parameters", "runLogQuery logpool is empty"));
}

TEST_F(RunLogQueryTest, RecordsBecomeRowsOfValueTexts) {
  http_->Answer(200, R"({"Total":4,"Count":4,"HasSql":false,"Logs":[
      {"msg":"a","n":1700000000,"ok":true,"x":null},
      {"m":{"b":2,"a":[1,"z"]},"s":"1700000000","dup":1,"dup":2},
      null,
      {}
    ],"Keys":["msg"]})");
  base::Result<LogRows> rows = Run(" proj ", "pool", "level:error | select *");
  ASSERT_THAT(rows, base::IsOk());
  ASSERT_EQ(rows->size(), 4u);
  LogRow r0 = (*rows)[0];
  EXPECT_EQ(r0.size(), 4u);
  EXPECT_EQ(r0.Get("msg"), "a");
  // A JSON number is converted to its value text, here with an exponent, while the same digits
  // sent as a string stay as they are (s below).
  EXPECT_EQ(r0.Get("n"), "1.7e+09");
  EXPECT_EQ(r0.Get("ok"), "true");
  // A null member is a cell with the text <nil>; a null record is a row with no cells.
  EXPECT_EQ(r0.Get("x"), "<nil>");
  LogRow r1 = (*rows)[1];
  // The object's keys come out sorted, a before b, though the answer holds b first.
  EXPECT_EQ(r1.Get("m"), "map[a:[1 z] b:2]");
  EXPECT_EQ(r1.Get("s"), "1700000000");
  EXPECT_EQ(r1.Get("dup"), "2");
  EXPECT_TRUE((*rows)[2].empty());
  EXPECT_TRUE((*rows)[3].empty());

  // One request, with the texts as passed in.
  auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].url, HasSubstr("/GetLogs"));
  // The blanks around proj survive, since blankness is only tested and nothing is trimmed. Members
  // that runLogQuery leaves unset go out with their defaults.
  EXPECT_EQ(requests[0].body,
            R"({"ProjectName":" proj ","LogPoolName":"pool","From":1700000000000,)"
            R"("To":1700000003600,"Query":"level:error | select *","HitsOpen":false,)"
            R"("Interval":0,"Offset":0,"Size":0,"SortBy":null,"Aggregations":null})");
  EXPECT_THAT(log_.Messages(),
              ElementsAre("runLogQuery parameters", "runLogQuery Orva request",
                          "runLogQuery GetLogs response", "runLogQuery parsed logs"));
  // The log line shows the request exactly as sent.
  EXPECT_EQ(log_.Find("runLogQuery Orva request").Text("request"), requests[0].body);
  EXPECT_EQ(log_.Find("runLogQuery parsed logs").Get("logCount"), "4");
}

// Texts the answer holds as they are shown are read in place, the others converted: both must
// give the same texts, also around escapes, white space and replaced invalid UTF-8, and they
// must outlive the client and the answer's reading.
TEST_F(RunLogQueryTest, CellTextsWhetherReadInPlaceOrConverted) {
  // Strings with a backslash cannot be taken as they lie, nor can numbers whose shown text
  // differs: 57.30 becomes 57.3 and 1e2 becomes 100. White space after a value belongs to the
  // parser's token and is trimmed before the closing quote is looked for.
  struct Case {
    std::string member;  // one member of a record, as the answer holds it
    std::string key, want;
  } cases[] = {
      {R"("v":"plain")", "v", "plain"},
      {R"("v":"")", "v", ""},
      {R"("v" : "spaced" )", "v", "spaced"},
      {"\"v\":\t\"tab\"\n", "v", "tab"},
      {R"("v":"say \"hi\"\n")", "v", "say \"hi\"\n"},
      {R"("v":"caf\u00e9")", "v", "caf\xC3\xA9"},
      {R"("v":"back\\")", "v", "back\\"},
      {"\"v\":\"a\xff\"", "v", "a\xEF\xBF\xBD"},
      {"\"v\xfe\":\"x\"", "v\xEF\xBF\xBD", "x"},
      {R"("k\u0065y":"x")", "key", "x"},
      {R"("a\"b":"x")", "a\"b", "x"},
      {R"("v":12)", "v", "12"},
      {R"("v": -7 )", "v", "-7"},
      {R"("v":57.3)", "v", "57.3"},
      {R"("v":57.30)", "v", "57.3"},
      {R"("v":-0.25)", "v", "-0.25"},
      {R"("v":0.00001)", "v", "1e-05"},
      {R"("v":1234567)", "v", "1.234567e+06"},
      {R"("v":1e2)", "v", "100"},
      {R"("v":-0)", "v", "-0"},
      {R"("v":true)", "v", "true"},
      {R"("v":null)", "v", "<nil>"},
      {R"("v":["a\tb", 1.50])", "v", "[a\tb 1.5]"},
  };
  std::string body = R"({"Logs":[)";
  for (size_t i = 0; i < std::size(cases); ++i) {
    body += (i == 0 ? "{" : ",{") + cases[i].member + "}";
  }
  body += "]}";
  http_->Answer(200, body);
  base::Result<LogRows> rows = Run("proj", "pool", "*");
  ASSERT_THAT(rows, base::IsOk());
  ASSERT_EQ(rows->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    LogRow row = (*rows)[i];
    ASSERT_EQ(row.size(), 1u) << cases[i].member;
    EXPECT_EQ(row.cell(0).name, cases[i].key) << cases[i].member;
    EXPECT_EQ(row.cell(0).text, cases[i].want) << cases[i].member;
  }
}

// An answer the platform reader refuses fails as a whole, also where its values are taken in
// place or belong to no field; a repeated "Logs" keeps the last list only, as the record does.
TEST_F(RunLogQueryTest, MalformedAnswersFailAndTheLastLogsWins) {
  // No row count can be negative, so -1 is free to mean failure.
  constexpr int kFails = -1;
  // Arrays nested n deep.
  const auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // In {"a":"b":1} the string b is taken in place, so OnRecord itself checks that a comma or brace
  // follows; the colon makes it fail. Nesting passes at 1,000 and fails at 1,025. When Logs
  // repeats, OnRecordsStart drops the two earlier rows and the one row "3" remains; no watcher was
  // told of any, so this is allowed.
  struct Case {
    const char* name;
    std::string body;
    int rows;  // or kFails
    std::vector<std::string> texts;  // of column "a", by row
  } cases[] = {
      {"a string taken for a key", R"({"Logs":[{"a":"b":1}]})", kFails, {}},
      {"a number followed by a colon", R"({"Logs":[{"a":1:2}]})", kFails, {}},
      {"a misspelt null", R"({"Logs":[{"a":nulx}]})", kFails, {}},
      {"a misspelt null in a list", R"({"Logs":[{"a":[1,nllu]}]})", kFails, {}},
      {"a colon after a string no field takes", R"({"Other":"x":1,"Logs":[]})", kFails, {}},
      {"a bad escape no field takes", R"({"Other":"\q","Logs":[]})", kFails, {}},
      {"a leading zero no field takes", R"({"Other":01,"Logs":[]})", kFails, {}},
      {"brackets that do not pair, no field takes", R"({"Other":[1},"Logs":[]})", kFails, {}},
      {"a number past the double range no field takes", R"({"Other":1e999,"Logs":[{"a":"b"}]})",
       1, {"b"}},
      {"a cell nested 1,000 deep", R"({"Logs":[{"a":)" + nested(1000) + "}]}", 1,
       {nested(1000)}},
      {"a cell nested past the limit", R"({"Logs":[{"a":)" + nested(1025) + "}]}", kFails, {}},
      {"a member no field takes nested past the limit",
       R"({"Other":)" + nested(1025) + R"(,"Logs":[]})", kFails, {}},
      {"Logs twice", R"({"Logs":[{"a":"1"},{"a":"2"}],"Logs":[{"a":"3"}]})", 1, {"3"}},
      {"Logs, then null", R"({"Logs":[{"a":"1"}],"Logs":null})", 0, {}},
  };
  for (const Case& c : cases) {
    http_ = std::make_shared<ScriptedHttp>();  // (a script's last answer repeats)
    http_->Answer(200, c.body);
    base::Result<LogRows> rows = Run("proj", "pool", "*");
    if (c.rows == kFails) {
      EXPECT_FALSE(rows.ok()) << c.name;
      continue;
    }
    ASSERT_THAT(rows, base::IsOk()) << c.name;
    ASSERT_EQ(rows->size(), static_cast<size_t>(c.rows)) << c.name;
    for (size_t r = 0; r < c.texts.size(); ++r) EXPECT_EQ((*rows)[r].Get("a"), c.texts[r]) << c.name;
  }
}

// A watcher is told of the rows while the answer is read: runs end to end from row 0, whole
// rows only, with an estimate of the final count taken from the share of the answer read.
TEST_F(RunLogQueryTest, WatcherIsToldOfTheRowsAsTheyAreRead) {
  struct Run {
    size_t first, count, expected, cells_of_last;
  };
  struct Recorder : RowsWatcher {
    std::vector<Run> runs;
    void OnRows(const LogRows& rows, size_t first, size_t count, size_t expected) override {
      runs.push_back({first, count, expected, rows[first + count - 1].size()});
    }
    void OnRowsDropped() override { ADD_FAILURE() << "the search succeeded"; }
  } recorder;
  constexpr size_t kRecords = 10000;
  // Count is not what the estimate uses: Tell scales the rows read by the share of the answer's
  // bytes read so far.
  std::string body = R"({"Count":10000,"Logs":[)";
  for (size_t i = 0; i < kRecords; ++i) {
    if (i > 0) body += ',';
    // Every 1000th record is null: an empty row, told of like the others.
    body += i % 1000 == 999 ? "null" : R"({"i":)" + std::to_string(i) + R"(,"s":"text","n":1.5})";
  }
  body += "]}";
  http_->Answer(200, body);
  auto client = ClientOver(http_);
  // Called directly because the fixture's Run passes no watcher.
  base::Result<LogRows> rows = runLogQuery(log_.logger(), *client, "proj", "pool", "*",
                                           1700000000000, 1700000003600, &recorder);
  ASSERT_THAT(rows, base::IsOk());
  ASSERT_EQ(rows->size(), kRecords);
  ASSERT_EQ(recorder.runs.size(), 2u);  // the last 1,808 rows are left to the caller
  size_t next = 0;
  for (const Run& run : recorder.runs) {
    EXPECT_EQ(run.first, next);
    EXPECT_EQ(run.count, 4096u);
    // The runs end at rows 4095 and 8191; neither index is 999 modulo 1000, so the last row is a
    // full record of i, s and n, not a null one.
    EXPECT_EQ(run.cells_of_last, 3u);  // the run's last row is whole
    // Records of about the same length: the estimate is near the final count.
    EXPECT_GE(run.expected, kRecords * 9 / 10) << run.first;
    // Tell adds a sixteenth to the estimate, so about 10,625 is expected for 10,000 rows; the
    // bounds are 9,000 and 12,000.
    EXPECT_LE(run.expected, kRecords * 12 / 10) << run.first;
    next = run.first + run.count;
  }
}

// A search that fails after the watcher was told of rows (the answer turns out malformed, or
// names an error) tells it to let go of them while they are still there: the table builder's
// thread may still be reading their texts.
TEST_F(RunLogQueryTest, WatcherLetsGoOfTheRowsOfAFailedSearch) {
  // Keeps a view of the first text and copies its bytes only when told to let go, so a drop that
  // came after the rows had ended would read released memory.
  struct Keeper : RowsWatcher {
    std::string_view first_text;  // a text of the rows, valid while they live
    std::vector<std::string> seen_when_dropped;
    void OnRows(const LogRows& rows, size_t first, size_t, size_t) override {
      if (first == 0) first_text = rows[0].cell(0).text;
    }
    void OnRowsDropped() override { seen_when_dropped.emplace_back(first_text); }
  };
  // 10,000 records pass the 4,096 mark twice, so the watcher has been told of rows before the
  // search fails.
  std::string records;
  for (int i = 0; i < 10000; ++i) {
    records += (i == 0 ? "" : ",") + std::string(R"({"s":"text-)") + std::to_string(i) + R"("})";
  }
  // The failures arise in three places: the reading of the broken record, OnRecordsStart because
  // 8192 rows were already handed on, and validateOrvaResponse after the whole answer was read.
  // Each leaves runLogQuery with succeeded still false, and DropOnFailure then calls
  // OnRowsDropped.
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"malformed after the rows", 200, R"({"Logs":[)" + records + R"(,{"s":]})"},
      {"Logs repeated after the rows", 200, R"({"Logs":[)" + records + R"(],"Logs":[]})"},
      {"error named beside the rows", 400,
       R"({"ErrorCode":"QueryTimeout","ErrorMessage":"too slow","Logs":[)" + records + "]}"},
  };
  for (const Case& c : cases) {
    http_ = std::make_shared<ScriptedHttp>();  // (a script's last answer repeats)
    http_->Answer(c.status, c.body);
    Keeper keeper;
    auto client = ClientOver(http_);
    base::Result<LogRows> rows = runLogQuery(log_.logger(), *client, "proj", "pool", "*",
                                             1700000000000, 1700000003600, &keeper);
    EXPECT_FALSE(rows.ok()) << c.name;
    // One element means the watcher was told to drop exactly once, and the text was still readable
    // then.
    EXPECT_THAT(keeper.seen_when_dropped, ElementsAre("text-0")) << c.name;
  }
}

TEST_F(RunLogQueryTest, ServiceErrorInTheEnvelopeBecomesTheError) {
  // A 400 with a readable envelope is an answer, not a transport failure: it passes through
  // logOrvaResponse before validation turns it into the error.
  http_->Answer(400, R"({"ErrorCode":"LogPoolNotExist","ErrorMessage":"no such pool"})");
  EXPECT_THAT(Run("proj", "pool", "*"), base::HasErrorText("LogPoolNotExist: no such pool"));
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].message, "runLogQuery GetLogs response");
  EXPECT_EQ(lines[2].Get("statusCode"), "400");
  EXPECT_EQ(lines[3].level, "error");
  EXPECT_EQ(lines[3].message, "runLogQuery Orva response validation failed");
  EXPECT_EQ(lines[3].Keys().back(), "error");
  EXPECT_EQ(lines[3].Get("error"), "\"LogPoolNotExist: no such pool\"");
}

TEST_F(RunLogQueryTest, TransportFailureIsReturnedUnchanged) {
  http_->Fail("connection refused");
  base::Result<LogRows> rows = Run("proj", "pool", "*");
  // The code is already in the client's error; runLogQuery logs that error and returns it as it
  // came.
  EXPECT_THAT(rows, base::HasErrorCode("HttpError"));
  auto line = log_.Find("runLogQuery Orva request failed");
  EXPECT_EQ(line.level, "error");
  EXPECT_EQ(line.Text("error"), rows.error().ToString());
}

}  // namespace
}  // namespace plugin
