// The plug-in executable, started as Grafana starts it, answering panel queries, health checks
// and the editor's resource calls against the mock Orva service. Frames are read back with the
// independent Arrow reader (node + apache-arrow).
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error_matchers.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

using mockorva::Fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The mock service and the data source both use this pair, so signatures match. The suite's
// teardown also searches the plug-in's log for these texts, which is why they must be too
// distinctive to turn up by chance.
constexpr char kKeyId[] = "e2e-key-id-4711";
constexpr char kSecret[] = "e2e-very-secret-0815";
// 2026-12-14T09:00:00Z to 10:00:00Z.
constexpr int64_t kFromMs = 1797238800000;
// The window is 3600000 ms, one hour. Sample records meant to be found need a time inside it.
constexpr int64_t kToMs = 1797242400000;

// Pools: "raw" (log records of every JSON kind), "series" (time, host and two numbers),
// "cats" (a category and a count), "hosts" (one column), "notime" (no time column).
constexpr char kData[] = R"json({"Projects":[
 {"ProjectName":"shop","Description":"","LogPools":[
  {"LogPoolName":"raw","Logs":[
   {"__time__":1797238810,"time":"2026-12-14T09:00:10Z","level":"info","msg":"started <ok>","cost":1.5,"n":1700000000,"ok":true,"x":null,"m":{"b":2,"a":[1,"z"]},"__source__":"10.0.0.1"},
   {"__time__":1797238870,"time":"2026-12-14T09:01:10.250Z","level":"error","msg":"failed","cost":"","n":42,"ok":false,"x":null,"m":{}},
   {"__time__":1797000000,"time":"2026-12-11T13:20:00Z","level":"info","msg":"outside the window","cost":9}
  ]},
  {"LogPoolName":"series","Logs":[
   {"time":"2026-12-14T09:05:00Z","host":"b","cnt":"4","avg":"1.5"},
   {"time":"2026-12-14T09:00:00Z","host":"a","cnt":"1","avg":"10"},
   {"time":"2026-12-14T09:00:00Z","host":"b","cnt":"2","avg":"20"}
  ]},
  {"LogPoolName":"cats","Logs":[
   {"host":"a","cnt":"5"},{"host":"b","cnt":""},{"host":"c","cnt":"7"}
  ]},
  {"LogPoolName":"hosts","Logs":[{"host":"a"},{"host":"a"},{"host":""},{}]},
  {"LogPoolName":"notime","Logs":[{"level":"info","cnt":"1"}]}
 ]},
 {"ProjectName":"ops","Description":"","LogPools":[]}
]})json";

// ---- the plug-in's log lines ----

struct LogLine {
  // One JSON log line of the plug-in. The pairs are a vector rather than a map, so Keys() gives
  // the keys in the order they were written and tests can pin that order.
  std::string level, message;
  std::vector<std::pair<std::string, std::string>> pairs;  // values as raw JSON
  std::string raw;
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (const auto& p : pairs) k.push_back(p.first);
    return k;
  }
  // Returns raw JSON, so a string value comes with its quotes, as in "\"time_series\"", and a
  // number without. The text for a missing key is not valid JSON and cannot be mistaken for a
  // logged value.
  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : pairs) {
      if (k == key) return v;
    }
    return "<absent>";
  }
  // The decoded text of a string value.
  std::string Text(const std::string& key) const {
    // Parses the raw value once more to undo its JSON escapes. A missing key ends up as "<not
    // text>", since "<absent>" does not parse. The view points into the local parser, hence the
    // copy on return.
    simdjson::dom::parser parser;
    std::string_view text;
    if (parser.parse(simdjson::padded_string(Get(key))).get_string().get(text)) return "<not text>";
    return std::string(text);
  }
};

// Reads the lines from index `from` on. The same parser serves all lines, and each parse
// invalidates the previous document, so everything kept is copied into the LogLine.
std::vector<LogLine> ParseLines(const std::vector<std::string>& raw, size_t from) {
  std::vector<LogLine> out;
  simdjson::dom::parser parser;
  for (size_t i = from; i < raw.size(); ++i) {
    simdjson::dom::object obj;
    // A process may write plain text to stderr as well; lines that are not JSON objects are passed
    // over without failing the test.
    if (parser.parse(simdjson::padded_string(raw[i])).get_object().get(obj)) continue;
    LogLine line;
    line.raw = raw[i];
    for (auto m : obj) {
      std::string key(m.key);
      if (key == "@level") {
        line.level = std::string(m.value.get_string().value());
      } else if (key == "@message") {
        // Level and message get their own members and the timestamp is dropped, so pairs holds
        // just the fields that belong to the particular message.
        line.message = std::string(m.value.get_string().value());
      } else if (key != "@timestamp") {
        line.pairs.emplace_back(key, simdjson::minify(m.value));
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// ---- frames through the independent reader ----

struct Field {
  // One column as the reader script reports it. Labels, config and values are kept as minified
  // JSON, so tests compare plain text and a null value is the text null, while a string value
  // carries its quotes.
  std::string name, type;
  bool nullable = false;
  std::string labels, config;       // minified JSON or "null"
  std::vector<std::string> values;  // each value as minified JSON
};
// One decoded frame. It takes part in tests as text and counts alone, with no types of the plug-in
// involved.
struct Frame {
  std::string name, meta;  // meta as minified JSON or "null"
  int64_t rows = 0;
  std::vector<Field> fields;
  // Names may repeat: a wide frame has one "avg" field per host, so tests tell such fields apart
  // by index and labels.
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& f : fields) n.push_back(f.name);
    return n;
  }
};

// Writes each encoded frame to a file of its own, runs the reader script once over all of them and
// parses the JSON list it prints. On a failure it records a test failure and returns the frames
// read so far, so callers assert the number of frames before they index the result.
std::vector<Frame> ReadArrow(const pluginv2::DataResponse& dr) {
  std::vector<Frame> frames;
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/zo-e2e-query-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "mkdtemp";
    return frames;
  }
  std::string cmd = std::string(ZO_NODE) + " " + ZO_DECODE_SCRIPT;
  std::vector<std::string> files;
  for (int i = 0; i < dr.frames_size(); ++i) {
    files.push_back(std::string(dir) + "/" + std::to_string(i) + ".arrow");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader starts. The file order on the command line is the frame order of the response.
    std::ofstream(files.back(), std::ios::binary) << dr.frames(i);
    cmd += " " + files.back();
  }
  std::string output;
  // The output is read to its end before pclose, which waits for the child. Closing earlier could
  // break the pipe while the script is still writing.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  // The files go first, because rmdir removes only an empty directory, and they go after pclose,
  // when the reader is done with them.
  for (const auto& f : files) std::remove(f.c_str());
  rmdir(dir);
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.parse(simdjson::padded_string(output)).get_array().get(list)) {
    ADD_FAILURE() << "reader output: " << output;
    return frames;
  }
  for (simdjson::dom::element fe : list) {
    Frame fr;
    std::string_view text;
    simdjson::dom::element meta;
    simdjson::dom::array fields;
    // These four keys are required, and the first one that is missing or has the wrong type ends
    // the read. The raw output goes into the failure message to show what the script printed
    // instead.
    if (fe["name"].get_string().get(text) || fe["meta"].get(meta) ||
        fe["rows"].get_int64().get(fr.rows) || fe["fields"].get_array().get(fields)) {
      ADD_FAILURE() << "reader output: " << output;
      return frames;
    }
    fr.name = std::string(text);
    fr.meta = simdjson::minify(meta);
    for (simdjson::dom::element f : fields) {
      Field field;
      simdjson::dom::element labels, config;
      simdjson::dom::array values;
      // `text` is reused for the frame name, the field name and the type. Each is copied out
      // before the next read overwrites it.
      if (f["name"].get_string().get(text) || f["labels"].get(labels) || f["config"].get(config) ||
          f["values"].get_array().get(values)) {
        ADD_FAILURE() << "reader output: " << output;
        return frames;
      }
      field.name = std::string(text);
      // Unlike the keys above, type and nullable may be absent; the field then keeps an empty type
      // and false.
      if (f["type"].get_string().get(text) == simdjson::SUCCESS) field.type = std::string(text);
      if (f["nullable"].get_bool().get(field.nullable)) field.nullable = false;
      field.labels = simdjson::minify(labels);
      field.config = simdjson::minify(config);
      for (simdjson::dom::element v : values) field.values.push_back(simdjson::minify(v));
      fr.fields.push_back(std::move(field));
    }
    frames.push_back(std::move(fr));
  }
  return frames;
}

// Nanoseconds since the epoch of an RFC 3339 second in the sample hour, as the reader prints.
std::string Nanos(int64_t seconds) { return "\"" + std::to_string(seconds) + "000000000\""; }

// Used on directories under /proc to count threads and descriptors. The "." and ".." entries are
// counted too, which does no harm because tests compare two counts taken the same way.
size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// ---- the fixture: one mock service and one plug-in process for the whole suite ----

class QueryE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once, before the first test. The mock has to be up first, because its endpoint goes
    // into the data sources. An ASSERT here just leaves this function, so plugin_ stays null after
    // a failed start, and SetUp checks for that.
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = kData;
    mock_ = new mockorva::MockOrva(config);
    base::Error err = mock_->Start();
    ASSERT_TRUE(err.ok()) << err.ToString();
    // ZO_PLUGIN_EXE_OVERRIDE runs another build of the executable (e.g. before `make dist`).
    const char* exe = std::getenv("ZO_PLUGIN_EXE_OVERRIDE");
    auto p = testhost::PluginProcess::Start(
        {exe != nullptr ? exe : ZO_PLUGIN_EXE, {}, true, std::chrono::seconds(60)});
    ASSERT_TRUE(p.ok()) << p.error().ToString();
    // Ownership passes to the raw static pointer, and TearDownTestSuite deletes it.
    plugin_ = std::move(p).value().release();
  }
  static void TearDownTestSuite() {
    // Null when the process never started; the mock is still deleted below.
    if (plugin_ != nullptr) {
      grpc::ClientContext cc;
      testhost::SetDeadline(cc, std::chrono::seconds(5));
      plugin::Empty in, out;
      plugin_->controller().Shutdown(&cc, in, &out);
      // The status of the Shutdown call itself is not examined. What counts is that the process
      // exits with code 0 within five seconds.
      base::Result<int> status = plugin_->Wait(std::chrono::seconds(5));
      EXPECT_TRUE(status.ok() && *status == 0);
      // Neither key ever reached a log line.
      for (const std::string& line : plugin_->StderrLines()) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(kKeyId), std::string::npos) << line;
      }
      delete plugin_;
    }
    // Deleted after the plug-in, so no running process is left with a service that has gone away.
    delete mock_;
  }

  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use plugin_
    // without checking it.
    ASSERT_NE(plugin_, nullptr);
    mock_->ClearRequests();
    // Lines stay in the process's list from test to test. This index marks where the current
    // test's lines begin.
    mark_ = plugin_->StderrLines().size();
  }

  // A data source of the mock service with the right keys.
  static testhost::DataSource GoodSource() {
    // Built anew on each call, so a test may erase keys or change the URL without affecting
    // another test.
    testhost::DataSource ds;
    ds.uid = "orva-e2e";
    ds.url = mock_->DirectEndpoint();
    ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
    return ds;
  }

  // The log lines written since SetUp (or the last Mark), once `last` has been written.
  std::vector<LogLine> Lines(const std::string& last) {
    // Polling is needed because an answer can reach the test before the log lines written for it.
    // The result holds everything since the mark, so `last` should name the final line of the
    // call; a line written after it may or may not be included.
    for (int i = 0; i < 2000; ++i) {  // up to 10 s: the lines come through a pipe
      std::vector<LogLine> lines = ParseLines(plugin_->StderrLines(), mark_);
      for (const LogLine& l : lines) {
        if (l.message == last) return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The lines that did arrive are still returned, so the caller's own checks show how far the
    // call got.
    ADD_FAILURE() << "no log line \"" << last << "\"";
    return ParseLines(plugin_->StderrLines(), mark_);
  }
  // The last line with `message` written since the mark.
  LogLine Last(const std::string& message) {
    std::vector<LogLine> lines = Lines(message);
    // Walks backwards, because the same message can occur several times after one mark when a test
    // sends several queries.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->message == message) return *it;
    }
    return LogLine{};
  }
  // Gives the sequence of messages since the mark. Comparing it with ElementsAre checks that no
  // line is missing, extra or out of order.
  std::vector<std::string> Messages(const std::string& last) {
    std::vector<std::string> m;
    for (const LogLine& l : Lines(last)) m.push_back(l.message);
    return m;
  }
  // Lines still on their way through the pipe will land after the new mark. Wait for the previous
  // call's final line with Lines or Last before calling this.
  void Mark() { mark_ = plugin_->StderrLines().size(); }

  // The actions in the order the mock received them, which shows both what was sent and where the
  // plug-in stopped.
  std::vector<std::string> Actions() const {
    std::vector<std::string> a;
    for (const auto& r : mock_->Requests()) a.push_back(r.action);
    return a;
  }

  pluginv2::CheckHealthResponse Health(const testhost::DataSource& ds) {
    pluginv2::CheckHealthRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    pluginv2::CheckHealthResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(30));
    // The RPC has to succeed even when the check fails, because a failed check is reported through
    // the response's own status and message.
    grpc::Status st = plugin_->diagnostics().CheckHealth(&cc, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return resp;
  }

  // One resource call; its single reply.
  pluginv2::CallResourceResponse Resource(const testhost::DataSource& ds, const std::string& method,
                                          const std::string& path, const std::string& body) {
    testhost::ResourceReply r =
        testhost::CallResource(*plugin_, testhost::DataSourceContext(ds), method, path, body);
    EXPECT_TRUE(r.status.ok()) << r.status.error_message();
    // The call is a stream in gRPC terms; these handlers are expected to answer with a single
    // message.
    EXPECT_EQ(r.messages.size(), 1u);
    return r.messages.empty() ? pluginv2::CallResourceResponse() : r.messages[0];
  }

  // Sends all queries in one request with the same one-hour window and returns the answers by
  // refId. Indexing the map with an unknown refId creates an empty response whose error is "", so
  // check the size first where a missing answer matters.
  std::map<std::string, pluginv2::DataResponse> Query(
      const testhost::DataSource& ds,
      const std::vector<std::pair<std::string, std::string>>& queries) {
    pluginv2::QueryDataRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    for (const auto& [ref, json] : queries)
      *req.add_queries() = testhost::Query(ref, json, kFromMs, kToMs);
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(60));
    grpc::Status st = plugin_->data().QueryData(&cc, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return {resp.responses().begin(), resp.responses().end()};
  }
  pluginv2::DataResponse QueryOne(const std::string& json,
                                  const testhost::DataSource& ds = GoodSource()) {
    // The refId "A" is arbitrary but has to be the same on both sides of this expression.
    return Query(ds, {{"A", json}})["A"];
  }

  // Static, since gtest creates a new fixture object per test while the service and the process
  // last for the whole suite.
  static mockorva::MockOrva* mock_;
  static testhost::PluginProcess* plugin_;
  size_t mark_ = 0;
};

mockorva::MockOrva* QueryE2ETest::mock_ = nullptr;
testhost::PluginProcess* QueryE2ETest::plugin_ = nullptr;

// ---- panel queries ----

TEST_F(QueryE2ETest, TableFormatGivesOneTableFrameOfTheWindowsRows) {
  // The "raw" pool mixes the JSON kinds in its records, so this one query covers how each of them
  // becomes a column.
  pluginv2::DataResponse dr =
      QueryOne(R"({"queryText":"*","project":"shop","logpool":"raw","format":"table"})");
  ASSERT_EQ(dr.error(), "");
  EXPECT_EQ(dr.status(), 200);
  std::vector<Frame> frames = ReadArrow(dr);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_EQ(f.name, "table");
  EXPECT_EQ(f.meta, R"({"type":"table","typeVersion":[0,0]})");
  EXPECT_EQ(f.rows, 2);  // the third record lies before the window
  // Columns of the first row, sorted, without "__source__"; the reserved "time" is an instant.
  EXPECT_THAT(f.Names(),
              ElementsAre("__time__", "cost", "level", "m", "msg", "n", "ok", "time", "x"));
  // A missing column yields an empty Field, so the test fails on the type or values instead of
  // crashing.
  auto field = [&](const std::string& name) {
    for (const Field& x : f.fields) {
      if (x.name == name) return x;
    }
    return Field{};
  };
  EXPECT_EQ(field("cost").type, "float");
  // The second record's cost is an empty string. It becomes null and does not turn the column into
  // text.
  EXPECT_THAT(field("cost").values, ElementsAre("1.5", "null"));
  EXPECT_EQ(field("n").type, "float");
  EXPECT_THAT(field("n").values, ElementsAre("1700000000", "42"));
  EXPECT_EQ(field("msg").type, "string");
  EXPECT_THAT(field("msg").values, ElementsAre("\"started <ok>\"", "\"failed\""));
  // Booleans become text rather than numbers, and the JSON null in "x" below becomes the text
  // <nil>.
  EXPECT_THAT(field("ok").values, ElementsAre("\"true\"", "\"false\""));
  EXPECT_THAT(field("x").values, ElementsAre("\"<nil>\"", "\"<nil>\""));
  // Objects print as text with sorted keys: the record has b before a, the output a before b.
  EXPECT_THAT(field("m").values, ElementsAre("\"map[a:[1 z] b:2]\"", "\"map[]\""));
  EXPECT_EQ(field("time").type, "time");
  // The second record is 70.25 seconds into the window: 1797238800 + 70 seconds and 250000000
  // nanoseconds, so the fraction must survive.
  EXPECT_THAT(field("time").values, ElementsAre(Nanos(1797238810), "\"1797238870250000000\""));

  // The service saw one search over the query's range, with the texts as written.
  auto seen = mock_->Requests();
  // SetUp cleared the list, so a count of one also rules out a retry or a preliminary call.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].action, "GetLogs");
  EXPECT_TRUE(seen[0].signatureOk);
  // The full text is compared, so the order of the keys and the null and zero defaults are pinned
  // as well. From and To are the window in milliseconds.
  EXPECT_EQ(seen[0].body,
            R"({"ProjectName":"shop","LogPoolName":"raw","From":1797238800000,"To":1797242400000,)"
            R"("Query":"*","HitsOpen":false,"Interval":0,"Offset":0,"Size":0,"SortBy":null,)"
            R"("Aggregations":null})");

  EXPECT_THAT(
      Messages("QueryData runLogQuery succeeded"),
      ElementsAre("QueryData called", "QueryData query parameters", "QueryData query limits",
                  "runLogQuery parameters", "runLogQuery Orva request",
                  "runLogQuery GetLogs response", "runLogQuery parsed logs",
                  "QueryData runLogQuery succeeded"));
  LogLine done = Last("QueryData runLogQuery succeeded");
  EXPECT_THAT(done.Keys(), ElementsAre("refId", "project", "logpool", "queryText", "fromMillis",
                                       "toMillis", "logCount"));
  // Two of the pool's three records lie within the window, so the count is taken after the service
  // has filtered them.
  EXPECT_EQ(done.Get("logCount"), "2");
  EXPECT_EQ(done.Get("fromMillis"), "1797238800000");
}

TEST_F(QueryE2ETest, TimeSeriesFormatGivesWideSeriesWithLabels) {
  // No format is given. The panel id has blanks and a capital letter and must still lead to the
  // time series format, which the effectiveFormat check at the end confirms.
  pluginv2::DataResponse dr = QueryOne(
      R"({"queryText":"* | select ...","project":"shop","logpool":"series","panelPluginId":" Graph "})");
  ASSERT_EQ(dr.error(), "");
  std::vector<Frame> frames = ReadArrow(dr);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_EQ(f.name, "time_series");
  EXPECT_THAT(f.meta, StartsWith(R"({"type":"timeseries-wide")"));
  // Three rows with two number columns and two hosts become four value fields: avg for a and b,
  // then cnt for a and b.
  ASSERT_THAT(f.Names(), ElementsAre("time", "avg", "avg", "cnt", "cnt"));
  // The record for 09:05 comes first in the pool, yet the times are ascending and the two rows at
  // 09:00 share one entry: 1797238800 and 1797238800 + 300.
  EXPECT_THAT(f.fields[0].values, ElementsAre(Nanos(1797238800), Nanos(1797239100)));
  EXPECT_EQ(f.fields[1].labels, R"({"host":"a"})");
  // Host a has no record at 09:05, so its series holds null there. The numbers were strings in the
  // records, such as "10", and arrive as numbers.
  EXPECT_THAT(f.fields[1].values, ElementsAre("10", "null"));
  EXPECT_EQ(f.fields[2].labels, R"({"host":"b"})");
  EXPECT_THAT(f.fields[2].values, ElementsAre("20", "1.5"));
  EXPECT_THAT(f.fields[3].values, ElementsAre("1", "null"));
  EXPECT_THAT(f.fields[4].values, ElementsAre("2", "4"));
  EXPECT_EQ(Last("QueryData query parameters").Get("effectiveFormat"), "\"time_series\"");
}

TEST_F(QueryE2ETest, CategoricalFormatGivesOneFieldPerCategory) {
  // An empty format counts as not set, so the pie chart panel decides.
  pluginv2::DataResponse dr = QueryOne(
      R"({"queryText":"*","project":"shop","logpool":"cats","format":"","panelPluginId":"piechart"})");
  ASSERT_EQ(dr.error(), "");
  std::vector<Frame> frames = ReadArrow(dr);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_EQ(f.name, "categorical");
  EXPECT_THAT(f.meta, StartsWith(R"({"type":"numeric-wide")"));
  ASSERT_THAT(f.Names(), ElementsAre("a", "c"));  // b's count is empty: no field
  EXPECT_EQ(f.fields[0].labels, R"({"host":"a"})");
  // The category is the field's name, its label and its display name, so a legend shows "a"
  // instead of the name with labels.
  EXPECT_EQ(f.fields[0].config, R"({"displayNameFromDS":"a"})");
  EXPECT_THAT(f.fields[0].values, ElementsAre("5"));
  EXPECT_THAT(f.fields[1].values, ElementsAre("7"));
}

TEST_F(QueryE2ETest, EachQueryIsAnsweredOnItsOwn) {
  // One request mixes queries that fail at different stages with queries that succeed, so a
  // failure that spoiled its neighbours would show up.
  auto answers =
      Query(GoodSource(), {{"bad", "{"},
                           {"blank", R"({"queryText":"  ","project":"shop","logpool":"raw"})"},
                           {"noproject", R"({"queryText":"*","project":" ","logpool":"raw"})"},
                           {"nopool", R"({"queryText":"*","project":"shop","logpool":""})"},
                           {"notime", R"({"queryText":"*","project":"shop","logpool":"notime",)"
                                      R"("format":"time_series"})"},
                           {"ok", R"({"queryText":"*","project":"shop","logpool":"cats",)"
                                  R"("format":"categorical"})"}});
  // Asserted first, because answers[...] would create an empty entry for a missing refId, and an
  // empty entry looks like success.
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_THAT(answers["bad"].error(), StartsWith("invalid query json: "));
  EXPECT_EQ(answers["bad"].status(), 400);
  // A blank search text sends nothing and builds the table from no rows.
  EXPECT_EQ(answers["blank"].error(), "");
  std::vector<Frame> empty = ReadArrow(answers["blank"]);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].name, "table");
  EXPECT_TRUE(empty[0].fields.empty());
  // The blank project counts as empty, just as the empty logpool does in the next query. Neither
  // sends a request.
  EXPECT_EQ(answers["noproject"].error(), "project cannot be empty");
  EXPECT_EQ(answers["noproject"].status(), 400);
  EXPECT_EQ(answers["nopool"].error(), "logpool cannot be empty");
  // This query reaches the service and fails afterwards, when the frame is built from records that
  // have no time.
  EXPECT_THAT(answers["notime"].error(),
              StartsWith("time series format requires a time column named"));
  EXPECT_EQ(answers["notime"].status(), 400);
  EXPECT_EQ(answers["ok"].error(), "");
  EXPECT_THAT(Actions(), ElementsAre("GetLogs", "GetLogs"));  // "notime" and "ok" only
}

TEST_F(QueryE2ETest, ServiceAndTransportFailuresAnswerTheQueryWith400) {
  // The query itself is valid and matches records, so every error in the loop comes from the
  // queued fault.
  const std::string q = R"({"queryText":"*","project":"shop","logpool":"raw"})";
  // Each case is a kind of broken answer with the start of the error it must produce. The first
  // two are errors in the service's own form, the third is not JSON, and the last two fail below
  // the JSON level.
  struct Case {
    std::string name;
    Fault fault;
    std::string want;  // prefix of the error
  } cases[] = {
      {"service error", Fault::ServiceError(500, "InternalError", "try again"),
       "InternalError: try again"},
      {"message only", Fault::Raw(400, R"({"ErrorMessage":"query syntax error"})"),
       "GetLogs failed: query syntax error"},
      {"html page", Fault::Html(502), "JsonUnMarshalError"},
      {"closed connection", Fault::Close(), "HttpError"},
      {"truncated body", Fault::Truncated(), "HttpError"},
  };
  for (const auto& c : cases) {
    mock_->Push("GetLogs", c.fault);
    // Earlier cases log the same message, so without a new mark Last could return the line of the
    // case before.
    Mark();
    pluginv2::DataResponse dr = QueryOne(q);
    EXPECT_EQ(dr.status(), 400) << c.name;
    EXPECT_THAT(dr.error(), StartsWith(c.want)) << c.name;
    // A failed query must not carry partial frames along with its error.
    EXPECT_EQ(dr.frames_size(), 0) << c.name;
    LogLine failed = Last("QueryData runLogQuery failed");
    EXPECT_EQ(failed.level, "error");
    // The same keys as on the success line, with error in the place of logCount.
    EXPECT_THAT(failed.Keys(), ElementsAre("refId", "project", "logpool", "queryText", "fromMillis",
                                           "toMillis", "error"));
  }
  // An unknown pool is the service's own error.
  EXPECT_EQ(QueryOne(R"({"queryText":"*","project":"shop","logpool":"nope"})").error(),
            "LogPoolNotExist: log pool nope does not exist");
}

TEST_F(QueryE2ETest, ClientFailuresComeFromTheCallsSettings) {
  testhost::DataSource ds = GoodSource();
  ds.secure.erase("accessKeyId");
  // The project is blank as well, yet the missing key is what gets reported, so the client
  // settings are checked before the query's fields.
  EXPECT_EQ(QueryOne(R"({"queryText":"*","project":" ","logpool":"raw"})", ds).error(),
            "accessKeyId cannot be empty");
  ds = GoodSource();
  // A URL of blanks alone counts as empty.
  ds.url = "   ";
  EXPECT_EQ(QueryOne(R"({"queryText":"*","project":"shop","logpool":"raw"})", ds).error(),
            "endpoint cannot be empty");
  ds = GoodSource();
  // A wrong secret cannot be detected locally. The request is sent, and the service refuses its
  // signature.
  ds.secure["accessKeySecret"] = "wrong";
  EXPECT_THAT(QueryOne(R"({"queryText":"*","project":"shop","logpool":"raw"})", ds).error(),
              StartsWith("SignatureNotMatch: "));
  // Every line of that last query is in before the next test marks where its own lines begin.
  Lines("QueryData runLogQuery failed");
  // The first two queries each wrote this line. It holds no project or query text, because the
  // failure comes before those are looked at.
  EXPECT_THAT(Last("QueryData newClient failed").Keys(), ElementsAre("refId", "error"));
}

// ---- health check and settings validation ----

TEST_F(QueryE2ETest, HealthCheckProbesUserStatusThenOneProject) {
  // The passing check comes first and fixes the full sequence of calls and log lines; the cases
  // below then show where each failure cuts it short.
  pluginv2::CheckHealthResponse ok = Health(GoodSource());
  EXPECT_EQ(ok.status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(ok.message(), "Data source is working");
  EXPECT_THAT(Actions(), ElementsAre("GetUserStatus", "ListProjects"));
  // One project per page is enough for a probe, while the pick-list asks for 1000.
  EXPECT_THAT(mock_->Requests()[1].body, StartsWith(R"({"Page":0,"Size":1,)"));
  EXPECT_THAT(Messages("CheckHealth ListProjects response"),
              ElementsAre("CheckHealth called", "CheckHealth GetUserStatus response",
                          "CheckHealth ListProjects response"));
  LogLine called = Last("CheckHealth called");
  EXPECT_THAT(called.Keys(), ElementsAre("endpoint", "uid", "hasAK", "hasSK"));
  // The log says whether a secret is set, never its text.
  EXPECT_EQ(called.Get("hasSK"), "true");

  struct Case {
    std::string name;
    std::string action;  // where the fault goes, "" for none
    Fault fault;
    bool drop_secret;
    std::string want_message;  // prefix
    std::vector<std::string> want_actions;
    std::string want_log;
  } cases[] = {
      {"user status error",
       "GetUserStatus",
       Fault::ServiceError(403, "Unauthorized", "denied"),
       false,
       "Unauthorized: denied",
       {"GetUserStatus"},
       "CheckHealth GetUserStatus validation failed"},
      {"project list error",
       "ListProjects",
       Fault::Raw(500, R"({"ErrorCode":"Busy"})"),
       false,
       "ListProjects failed: Busy",
       {"GetUserStatus", "ListProjects"},
       "CheckHealth ListProjects validation failed"},
      {"transport",
       "GetUserStatus",
       Fault::Close(),
       false,
       "HttpError",
       {"GetUserStatus"},
       "CheckHealth GetUserStatus request failed"},
      {"no secret",
       "",
       Fault{},
       true,
       "accessKeySecret cannot be empty",
       {},
       "CheckHealth newClient failed"},
  };
  for (const auto& c : cases) {
    // Requests and mark are reset per case, so the actions and the log line below belong to this
    // case alone.
    mock_->ClearRequests();
    Mark();
    if (!c.action.empty()) mock_->Push(c.action, c.fault);
    testhost::DataSource ds = GoodSource();
    // Dropping the secret makes the client's creation fail, which is why that case expects no
    // requests at all.
    if (c.drop_secret) ds.secure.erase("accessKeySecret");
    pluginv2::CheckHealthResponse r = Health(ds);
    EXPECT_EQ(r.status(), pluginv2::CheckHealthResponse::ERROR) << c.name;
    EXPECT_THAT(r.message(), StartsWith(c.want_message)) << c.name;
    // A failure in GetUserStatus ends the check, so ListProjects must not appear in those cases.
    EXPECT_EQ(Actions(), c.want_actions) << c.name;
    // The failure is expected to be the final line of the call, so the last line read is the one
    // to examine.
    LogLine failed = Lines(c.want_log).back();
    EXPECT_EQ(failed.level, "error") << c.name;
    // The logged text is decoded before the comparison, because the raw value still has its JSON
    // quotes and escapes.
    EXPECT_EQ(failed.Text("error"), r.message()) << c.name;
  }
}

TEST_F(QueryE2ETest, ValidateTestsTheTypedInValuesNotTheStoredOnes) {
  testhost::DataSource stored = GoodSource();
  // With no stored keys, the check can pass only by using the keys in the request body.
  stored.secure.clear();
  // Joined by hand, which works because these keys need no JSON escaping.
  const std::string body = "{\"endpoint\":\"" + mock_->DirectEndpoint() + "\",\"accessKeyId\":\"" +
                           kKeyId + "\",\"accessKeySecret\":\"" + kSecret + "\"}";
  pluginv2::CallResourceResponse r = Resource(stored, "POST", "validate", body);
  EXPECT_EQ(r.code(), 200);
  EXPECT_EQ(r.body(), R"({"message":"Data source is working"})");
  EXPECT_THAT(Actions(), ElementsAre("GetUserStatus", "ListProjects"));
  LogLine called = Last("handleValidate called");
  // The key's length is logged in place of the key: 15 for the one used here.
  EXPECT_EQ(called.Get("accessKeyLen"), std::to_string(std::string(kKeyId).size()));

  mock_->Push("ListProjects", Fault::Raw(403, R"({"ErrorMessage":"no <access> & \"rights\""})"));
  r = Resource(stored, "POST", "validate", body);
  EXPECT_EQ(r.code(), 400);
  EXPECT_EQ(r.body(),
            R"({"message":"ListProjects failed: no \u003caccess\u003e \u0026 \"rights\""})");

  // An empty body is reported as an invalid request, not as an empty endpoint.
  r = Resource(stored, "GET", "validate", "");
  EXPECT_EQ(r.code(), 400);
  EXPECT_THAT(r.body(), StartsWith(R"({"message":"invalid request: )"));
}

// ---- pick-lists and the variable query ----

TEST_F(QueryE2ETest, ProjectAndLogPoolLists) {
  // The body is not JSON and the call still succeeds, so this route ignores what it is sent. It
  // also answers POST, as the next call shows.
  pluginv2::CallResourceResponse r = Resource(GoodSource(), "GET", "projects", "not json");
  EXPECT_EQ(r.code(), 200);
  EXPECT_EQ(r.body(), R"([{"label":"shop","value":"shop"},{"label":"ops","value":"ops"}])");
  EXPECT_THAT(mock_->Requests().at(0).body, StartsWith(R"({"Page":0,"Size":1000,)"));

  // Entries without a name are skipped; duplicates and order stay.
  mock_->Push("ListProjects", Fault::Raw(200, R"({"Projects":[{"ProjectName":"b"},)"
                                              R"({"ProjectName":""},null,{"ProjectName":"a"},)"
                                              R"({"ProjectName":"b"}]})"));
  EXPECT_EQ(Resource(GoodSource(), "POST", "projects", "").body(),
            R"([{"label":"b","value":"b"},{"label":"a","value":"a"},{"label":"b","value":"b"}])");

  r = Resource(GoodSource(), "POST", "logpools", R"({"project":"shop"})");
  EXPECT_EQ(r.code(), 200);
  EXPECT_THAT(r.body(), StartsWith(R"([{"label":"raw","value":"raw"},{"label":"series",)"));
  // A project without pools gives an empty JSON array and not null.
  EXPECT_EQ(Resource(GoodSource(), "POST", "logpools", R"({"project":"ops"})").body(), "[]");

  // The project goes to the service as sent, blanks included.
  mock_->ClearRequests();
  r = Resource(GoodSource(), "POST", "logpools", R"({"project":" shop"})");
  EXPECT_EQ(r.code(), 400);
  // Two blanks in a row: one from the sentence, one from the name " shop". The name was passed on
  // without trimming.
  EXPECT_EQ(r.body(), R"({"message":"ProjectNotExist: project  shop does not exist"})");
  EXPECT_THAT(mock_->Requests().at(0).body, HasSubstr(R"("ProjectName":" shop")"));
  LogLine failed = Last("handleLogpools ListLogPools validation failed");
  EXPECT_THAT(failed.Keys(), ElementsAre("error", "project"));

  mock_->ClearRequests();
  // Trimming is used only to decide whether the project is empty. A name of blanks is refused
  // before any request, unlike " shop" above.
  EXPECT_EQ(Resource(GoodSource(), "POST", "logpools", R"({"project":"  "})").body(),
            R"({"message":"project cannot be empty"})");
  EXPECT_TRUE(mock_->Requests().empty());

  // Route names are case-sensitive.
  EXPECT_EQ(Resource(GoodSource(), "GET", "Projects", "").code(), 404);
}

TEST_F(QueryE2ETest, VariableQueryGivesOneValuePerNonEmptyRow) {
  // The window is sent as strings of digits. This piece also closes the JSON object that the query
  // text below leaves open.
  const std::string range =
      ",\"from\":\"" + std::to_string(kFromMs) + "\",\"to\":\"" + std::to_string(kToMs) + "\"}";
  pluginv2::CallResourceResponse r =
      Resource(GoodSource(), "POST", "variable",
               R"({"query":"* | select host","project":"shop","logpool":"hosts")" + range);
  EXPECT_EQ(r.code(), 200);
  // The pool has the hosts a, a and "" and one record with no fields. Duplicates and the empty
  // text are kept, and only the record without fields yields no value.
  EXPECT_EQ(r.body(),
            R"([{"text":"a","value":"a"},{"text":"a","value":"a"},{"text":"","value":""}])");
  LogLine done = Last("handleVariableQuery runLogQuery succeeded");
  // Counts the records read, including the one without fields, so it is 4 although the reply has
  // three values.
  EXPECT_EQ(done.Get("logCount"), "4");
  // Without quotes in the raw JSON, so the string from the request was converted to a number.
  EXPECT_EQ(done.Get("fromMillis"), std::to_string(kFromMs));

  mock_->ClearRequests();
  // A blank query gives an empty list and, as the next check shows, sends nothing.
  EXPECT_EQ(Resource(GoodSource(), "POST", "variable",
                     R"({"query":" ","project":"shop","logpool":"hosts"})")
                .body(),
            "[]");
  EXPECT_TRUE(mock_->Requests().empty());
  EXPECT_EQ(Resource(GoodSource(), "POST", "variable", R"({"query":"*","logpool":"hosts"})").body(),
            R"({"message":"project cannot be empty"})");
  mock_->Push("GetLogs", Fault::ServiceError(400, "QueryError", "bad query"));
  EXPECT_EQ(Resource(GoodSource(), "POST", "variable",
                     R"({"query":"*","project":"shop","logpool":"hosts"})")
                .body(),
            R"({"message":"QueryError: bad query"})");
}

// ---- the Grafana server's response limit ----

// The plug-in takes GF_DATAPROXY_RESPONSE_LIMIT from its environment when it starts; the limit in
// a call's Grafana config (GF_RESPONSE_LIMIT) takes its place for that call.
TEST_F(QueryE2ETest, ResponseLimitFromTheEnvironmentUnlessTheCallSetsOne) {
  // Needs a process of its own: the suite's process was started without the variable, and the
  // environment cannot be changed from outside once a process is running.
  const char* exe = std::getenv("ZO_PLUGIN_EXE_OVERRIDE");
  auto started = testhost::PluginProcess::Start({exe != nullptr ? exe : ZO_PLUGIN_EXE,
                                                 {{"GF_DATAPROXY_RESPONSE_LIMIT", "100"}},
                                                 true,
                                                 std::chrono::seconds(60)});
  ASSERT_TRUE(started.ok()) << started.error().ToString();
  // Refers to the object held by `started`, which lives to the end of the test.
  testhost::PluginProcess& limited = **started;
  // Sends the same query with or without a limit in the call's config; nullptr leaves the key out,
  // so the limit from the environment applies.
  auto query = [&](const char* response_limit) {
    pluginv2::QueryDataRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(GoodSource());
    if (response_limit != nullptr) {
      (*req.mutable_plugincontext()->mutable_grafanaconfig())["GF_RESPONSE_LIMIT"] = response_limit;
    }
    *req.add_queries() = testhost::Query(
        "A", R"({"queryText":"*","project":"shop","logpool":"raw"})", kFromMs, kToMs);
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(30));
    grpc::Status st = limited.data().QueryData(&cc, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    // A missing answer comes back as an empty response. The two calls that expect an error text
    // would fail on it.
    return resp.responses().count("A") ? resp.responses().at("A") : pluginv2::DataResponse();
  };
  const std::string too_large = "error: http: response body too large, response limit is set to: ";
  // The response is larger than 100 bytes. The reason appears twice, once within the message and
  // once as its cause, and both must show the limit in force.
  EXPECT_EQ(query(nullptr).error(), "HttpError: read response from:[/GetLogs] error=" + too_large +
                                        "100\ncaused by: " + too_large + "100");
  // The call's limit is above the one from the environment and still wins, so the two are not
  // combined by taking the smaller. The next call shows the same for a lower limit.
  EXPECT_EQ(query("1000000").error(), "");
  EXPECT_EQ(query("60").error(), "HttpError: read response from:[/GetLogs] error=" + too_large +
                                     "60\ncaused by: " + too_large + "60");

  grpc::ClientContext cc;
  testhost::SetDeadline(cc, std::chrono::seconds(5));
  plugin::Empty in, out;
  // The suite's teardown knows nothing of this process, so it is shut down and waited for here.
  limited.controller().Shutdown(&cc, in, &out);
  EXPECT_TRUE(limited.Wait(std::chrono::seconds(5)).ok());
}

// ---- nothing accumulates from call to call ----

TEST_F(QueryE2ETest, ThreadsAndDescriptorsStayFlatOverManyCalls) {
  // Linux lists one entry per thread in /proc/<pid>/task and one per open descriptor in
  // /proc/<pid>/fd.
  const std::string proc = "/proc/" + std::to_string(plugin_->pid());
  // Rotates through a health check, a query and a resource call. Both uses pass a multiple of
  // three, so the kinds get equal shares: 20 each in the warm-up and 400 each in the long run.
  auto round = [&](int n) {
    for (int i = 0; i < n; ++i) {
      switch (i % 3) {
        case 0:
          Health(GoodSource());
          break;
        case 1:
          QueryOne(R"({"queryText":"*","project":"shop","logpool":"cats","format":"categorical"})");
          break;
        default:
          Resource(GoodSource(), "GET", "projects", "");
      }
    }
  };
  round(60);  // warm up the host side's thread pool
  // Taken after the warm-up, so threads and connections that are created once and then kept are
  // part of the baseline.
  const size_t threads = CountEntries(proc + "/task");
  const size_t fds = CountEntries(proc + "/fd");
  round(1200);
  // The margin of 2 allows for a thread or descriptor that happens to be open at that moment.
  // Losing one per call of a single kind would add about 400.
  EXPECT_LE(CountEntries(proc + "/task"), threads + 2);
  EXPECT_LE(CountEntries(proc + "/fd"), fds + 2);
}

}  // namespace
