/*
 * Runs the query path with no service behind it: the default address has nothing listening, so
 * what a test sees comes from the checks, the log lines or a transport failure. ContextWith and
 * Query build the inputs, and a test varies only the secrets, settings or query JSON it is about.
 * The tests of query read one query's answer together with its captured log, whose last message
 * shows the step that stopped it. The QueryData tests look at how the answers of several queries
 * are gathered.
 */
#include "pkg/plugin/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"
#include "pkg/plugin/datasource.h"
#include "pkg/plugin/plugin_testing.h"

namespace plugin {
namespace {

using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The keys refId, datasource and hide must be skipped, one of them holding an object, so the
// reader has to step over nested values too. "QUERYTEXT" and "LogPool" differ only in letter case
// from the usual keys and must still fill their fields.
TEST(DecodeQueryModelTest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  base::Result<queryModel> m = DecodeQueryModel(
      R"({"refId":"A","datasource":{"type":"x","uid":"y"},"QUERYTEXT":"*","project":"p",)"
      R"("LogPool":"l","format":"table","panelPluginId":"stat","hide":false})");
  ASSERT_THAT(m, base::IsOk());
  EXPECT_EQ(m->QueryText, "*");
  EXPECT_EQ(m->Project, "p");
  EXPECT_EQ(m->Logpool, "l");
  EXPECT_EQ(m->Format, "table");
  EXPECT_EQ(m->PanelPluginID, "stat");
}

// The default settings JSON is an empty object, which decodes; with it, a failure to build the
// client comes from the secrets passed in.
host::PluginContext ContextWith(std::map<std::string, std::string> secrets,
                                std::string url = "http://127.0.0.1:1", std::string json = "{}") {
  host::PluginContext ctx;
  host::DataSourceInstanceSettings ds;
  ds.uid = "ds-uid";
  ds.url = std::move(url);
  ds.json_data = std::move(json);
  ds.decrypted_secure_json_data = std::move(secrets);
  ctx.data_source_instance_settings = ds;
  return ctx;
}

// The interval is 90 * 60 * 1000 = 5400000 ms, which the parameter line must show as "1h30m0s".
// The range runs from 1700000000000 to 1700003600000, exactly one hour.
host::DataQuery Query(std::string ref_id, std::string json) {
  host::DataQuery q;
  q.ref_id = std::move(ref_id);
  q.json = std::move(json);
  q.interval_ms = 90 * 60 * 1000;
  q.max_data_points = 1000;
  q.time_range = {1700000000000, 1700003600000};
  return q;
}

// With these two secrets the client can be built, so a test gets as far as the checks that follow
// it.
const std::map<std::string, std::string> kKeys = {{"accessKeyId", "AK"}, {"accessKeySecret", "SK"}};

// Some rows break several checks at once, and that is what pins the order. The second row has no
// secrets and also a blank project and log pool, yet must report the access key; the fourth has
// both names blank and must report the project.
TEST(QueryTest, FailuresAnswerTheQueryWith400InTheOrderOfTheChecks) {
  struct Case {
    std::map<std::string, std::string> secrets;
    // An empty want_error means the text ends in the JSON reader's own words, so only its fixed
    // prefix is compared. An empty want_log marks the row that must log nothing.
    std::string settings_json, query_json, want_error, want_log;
  } cases[] = {
      {kKeys, "{}", R"({"project":1})", "", ""},
      {{},
       "{}",
       R"({"project":" ","logpool":""})",
       "accessKeyId cannot be empty",
       "QueryData newClient failed"},
      {kKeys, "not json", R"({})", "", "QueryData newClient failed"},
      {kKeys, "{}", R"({"project":" \t","logpool":" "})", "project cannot be empty",
       "QueryData project is empty"},
      {kKeys, "{}", R"({"project":"p","logpool":"\u3000"})", "logpool cannot be empty",
       "QueryData logpool is empty"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    host::DataResponse r =
        query(log.logger(), ContextWith(c.secrets, "http://127.0.0.1:1", c.settings_json),
              Query("A", c.query_json));
    EXPECT_EQ(r.status, 400) << c.query_json;
    EXPECT_TRUE(r.frames.empty());
    if (c.want_log.empty() && c.settings_json == "{}") {
      // Undecodable query JSON: nothing is logged.
      EXPECT_THAT(r.error, StartsWith("invalid query json: "));
      EXPECT_TRUE(log.raw().empty());
      continue;
    }
    // Past the undecodable query, the only row without an exact text is the one whose settings are
    // not JSON.
    if (!c.want_error.empty()) {
      EXPECT_EQ(r.error, c.want_error);
    } else {
      EXPECT_THAT(r.error, StartsWith("could not unmarshal datasource settings: "));
    }
    auto messages = log.Messages();
    // Parameters, limits, then the step that failed: a fourth message would mean the query went on
    // after its failure. The assertion also guards the indexing below.
    ASSERT_EQ(messages.size(), 3u) << c.query_json;
    EXPECT_EQ(messages[0], "QueryData query parameters");
    EXPECT_EQ(messages[1], "QueryData query limits");
    EXPECT_EQ(messages[2], c.want_log);
  }
}

TEST(QueryTest, ParameterLineCarriesEveryValueInOrder) {
  CapturedLog log;
  // The log pool of two spaces stops the query before any request, while the parameter line is
  // already written. The format " auto " has outer spaces to show that the logged value is
  // trimmed.
  host::DataQuery q = Query("B", R"({"queryText":"*","project":"p","logpool":"  ",)"
                                 R"("format":" auto ","panelPluginId":"Graph"})");
  q.query_type = "logs";
  // The odd milliseconds at both ends show that neither the RFC 3339 text nor the epoch number is
  // rounded to the second: 1700000000001 must read 22:13:20.001.
  q.time_range = {1700000000001, 1700003600999};
  query(log.logger(), ContextWith(kKeys), q);
  testing::LogLine line = log.Find("QueryData query parameters");
  EXPECT_EQ(line.level, "info");
  EXPECT_THAT(line.Keys(),
              ElementsAre("uid", "refId", "queryType", "maxDataPoints", "interval", "timeRangeFrom",
                          "timeRangeTo", "fromMillis", "toMillis", "rawJSON", "project", "logpool",
                          "queryText", "format", "panelPluginId", "effectiveFormat"));
  EXPECT_EQ(line.Text("uid"), "ds-uid");
  EXPECT_EQ(line.Text("interval"), "1h30m0s");
  EXPECT_EQ(line.Get("maxDataPoints"), "1000");
  EXPECT_EQ(line.Text("timeRangeFrom"), "2023-11-14T22:13:20.001Z");
  EXPECT_EQ(line.Text("timeRangeTo"), "2023-11-14T23:13:20.999Z");
  EXPECT_EQ(line.Get("fromMillis"), "1700000000001");
  EXPECT_EQ(line.Text("rawJSON"), q.json);
  EXPECT_EQ(line.Text("format"), "auto");
  // "auto" is resolved before it is logged: with the panel "Graph" it becomes "time_series", next
  // to the format as requested.
  EXPECT_EQ(line.Text("effectiveFormat"), "time_series");
  testing::LogLine warn = log.Find("QueryData logpool is empty");
  EXPECT_EQ(warn.level, "warn");
  EXPECT_THAT(warn.Keys(), ElementsAre("refId", "rawLogpool"));
  // The warning keeps the value as typed, both spaces included, so a blank name can be told from
  // an empty one.
  EXPECT_EQ(warn.Text("rawLogpool"), "  ");
}

TEST(QueryTest, SearchFailureIsLoggedWithItsContext) {
  CapturedLog log;
  // Nothing listens on port 1: the request fails in transport.
  host::DataResponse r = query(log.logger(), ContextWith(kKeys),
                               Query("C", R"({"queryText":"*","project":"p","logpool":"l"})"));
  EXPECT_EQ(r.status, 400);
  // The wording belongs to the transport, so the test asks only for some text here and, below, for
  // the same text in the log.
  EXPECT_FALSE(r.error.empty());
  testing::LogLine line = log.Find("QueryData runLogQuery failed");
  EXPECT_EQ(line.level, "error");
  EXPECT_THAT(line.Keys(), ElementsAre("refId", "project", "logpool", "queryText", "fromMillis",
                                       "toMillis", "error"));
  EXPECT_EQ(line.Text("error"), r.error);
}

TEST(QueryDataTest, AnswersEveryQueryUnderItsRefIdAndNeverFailsTheCall) {
  CapturedLog log;
  Datasource ds(models::PluginSettings{}, log.logger());
  host::QueryDataRequest req;
  req.plugin_context = ContextWith(kKeys);
  // One query that cannot be decoded, one without a project and one that succeeds. The last needs
  // no network because its search text is empty, which is why status 0 is possible here.
  req.queries = {Query("A", "{"), Query("B", R"({"queryText":" "})"),
                 Query("A", R"({"queryText":"","project":"p","logpool":"l"})")};
  base::Result<host::QueryDataResponse> resp = ds.QueryData(host::Context(), req);
  ASSERT_THAT(resp, base::IsOk());
  // Three queries leave two answers, since two of them share the id "A".
  ASSERT_EQ(resp->responses.size(), 2u);
  // The second "A" replaces the first; an empty search text sends nothing and builds frames
  // from no rows.
  EXPECT_EQ(resp->responses["A"].status, 0);
  EXPECT_EQ(resp->responses["A"].error, "");
  EXPECT_EQ(resp->responses["A"].frames.size(), 1u);
  EXPECT_EQ(resp->responses["B"].error, "project cannot be empty");
  // Only the call line has a sure place, ahead of the queries; their own lines may interleave. Its
  // queryCount is 3, the queries asked, not the 2 answers left.
  testing::LogLine first = log.Lines().front();
  EXPECT_EQ(first.message, "QueryData called");
  EXPECT_THAT(first.Keys(), ElementsAre("uid", "queryCount"));
  EXPECT_EQ(first.Get("queryCount"), "3");
}

// The request is default-built, so it brings neither queries nor data source settings; the call
// must still succeed and log a count of 0.
TEST(QueryDataTest, NoQueriesLogsOnlyTheCallLine) {
  CapturedLog log;
  Datasource ds(models::PluginSettings{}, log.logger());
  base::Result<host::QueryDataResponse> resp =
      ds.QueryData(host::Context(), host::QueryDataRequest{});
  ASSERT_THAT(resp, base::IsOk());
  EXPECT_TRUE(resp->responses.empty());
  EXPECT_THAT(log.Messages(), ElementsAre("QueryData called"));
  EXPECT_EQ(log.Lines()[0].Get("queryCount"), "0");
}

}  // namespace
}  // namespace plugin
