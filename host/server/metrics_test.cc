// The outgoing-request metrics in what CollectMetrics returns: names, labels, counts, buckets.
#include "host/server/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The sample lines of the exposition whose name starts with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A match at position 0 is required, so the "# TYPE" lines drop out. The match is on text, not
    // on whole names: "plugins_datasource_response_size" would also take the "_bytes" family,
    // which is why a caller that wants one family ends its prefix with "{".
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// A space becomes an underscore while "-", "." and "/" vanish. Digits depend on position: "2fast"
// loses its leading 2, but "my ds_2" and "a.b/c9" keep theirs.
TEST(DataSourceTypeLabelTest, KeepsLettersUnderscoresAndLaterDigits) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"zavorva-dsapp-datasource", "zavorvadsappdatasource"},
      {"my ds_2", "my_ds_2"},
      {"2fast", "fast"},
      {"a.b/c9", "abc9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DataSourceTypeLabel(c.in), c.want) << c.in;
}

TEST(MetricsTest, OutgoingRequestsByLabels) {
  Metrics m;
  // Before the first request the families are absent altogether; even a lone "# TYPE" line would
  // contain this text.
  EXPECT_THAT(m.Prometheus(), Not(HasSubstr("plugins_datasource_")));
  const std::string type = "zavorva-dsapp-datasource";
  // Two queries answered 200 (0.02 s, 300 B; 0.2 s, 5000 B), one 404, a health check's
  // request that got no answer, and one still in flight.
  for (auto [endpoint, status, secs, bytes] :
       {std::tuple<const char*, int, double, size_t>{"queryData", 200, 0.02, 300},
        {"queryData", 200, 0.2, 5000},
        {"queryData", 404, 0.004, 20},
        {"checkHealth", -1, 10.0, 0}}) {
    // Start and end are paired by type and endpoint, which brings the in-flight gauge back to 0.
    // Method and status are known only to the second call, so that gauge cannot carry them as
    // labels.
    m.DataSourceRequestStarted(type, endpoint);
    m.DataSourceRequestEnded(type, endpoint, "POST", status, secs, bytes);
  }
  // With no matching end, this endpoint's gauge must stay at 1.
  m.DataSourceRequestStarted(type, "callResource");

  const std::string text = m.Prometheus();
  // Labels come out in alphabetical order, so "code" goes in front of this shared part and "le"
  // after it.
  const std::string q =
      "datasource_type=\"zavorvadsappdatasource\",endpoint=\"queryData\",method=\"POST\","
      "secure_socks_ds_proxy_enabled=\"false\"";
  // Comparing the whole vector also proves that the status -1 request added no third line.
  EXPECT_EQ(
      Lines(text, "plugins_datasource_request_total"),
      (std::vector<std::string>{"plugins_datasource_request_total{code=\"200\"," + q + "} 2",
                                "plugins_datasource_request_total{code=\"404\"," + q + "} 1"}));
  const std::vector<std::string> durations =
      Lines(text, "plugins_datasource_request_duration_seconds_bucket{code=\"200\"");
  // An assertion that stops the test, because the fixed indexes below would otherwise read past
  // the end.
  ASSERT_EQ(durations.size(), 15u);  // 14 bounds and +Inf
  // Buckets are cumulative: 0.02 s lies above 0.01, so 0 here; it enters at 0.025, and 0.2 s joins
  // it at 0.25, making 2 from there on.
  EXPECT_EQ(durations[1], "plugins_datasource_request_duration_seconds_bucket{code=\"200\"," + q +
                              ",le=\"0.01\"} 0");
  EXPECT_EQ(durations[2], "plugins_datasource_request_duration_seconds_bucket{code=\"200\"," + q +
                              ",le=\"0.025\"} 1");
  EXPECT_EQ(durations[5], "plugins_datasource_request_duration_seconds_bucket{code=\"200\"," + q +
                              ",le=\"0.25\"} 2");
  EXPECT_EQ(durations[13], "plugins_datasource_request_duration_seconds_bucket{code=\"200\"," + q +
                               ",le=\"100\"} 2");
  EXPECT_THAT(text, HasSubstr("plugins_datasource_request_duration_seconds_count{code=\"200\"," +
                              q + "} 2\n"));

  const std::string t = "datasource_type=\"zavorvadsappdatasource\",endpoint=\"";
  const std::string s = "\",secure_socks_ds_proxy_enabled=\"false\"";
  // Lines are sorted by endpoint, not by first use, and an endpoint with nothing running keeps its
  // line at 0.
  EXPECT_EQ(Lines(text, "plugins_datasource_request_in_flight"),
            (std::vector<std::string>{
                "plugins_datasource_request_in_flight{" + t + "callResource" + s + "} 1",
                "plugins_datasource_request_in_flight{" + t + "checkHealth" + s + "} 0",
                "plugins_datasource_request_in_flight{" + t + "queryData" + s + "} 0"}));
  // Sizes: only answered requests; the last answer's size as a gauge.
  EXPECT_EQ(
      Lines(text, "plugins_datasource_response_size{"),
      std::vector<std::string>{"plugins_datasource_response_size{" + t + "queryData" + s + "} 20"});
  // These series have no code label, so the 404's 20 bytes share one histogram with the two 200
  // answers.
  const std::vector<std::string> sizes =
      Lines(text, "plugins_datasource_response_size_bytes_bucket");
  // The 27 finite bounds run from 128 to 128 * 2^26 = 8589934592.
  ASSERT_EQ(sizes.size(), 28u);  // 128 B to 8 GiB, doubling, and +Inf
  // Only the 20-byte answer fits in 128; 300 joins by 512, and 5000 later, giving 3 at the last
  // finite bound.
  EXPECT_EQ(sizes[0], "plugins_datasource_response_size_bytes_bucket{" + t + "queryData" + s +
                          ",le=\"128\"} 1");
  EXPECT_EQ(sizes[2], "plugins_datasource_response_size_bytes_bucket{" + t + "queryData" + s +
                          ",le=\"512\"} 2");
  EXPECT_EQ(sizes[26], "plugins_datasource_response_size_bytes_bucket{" + t + "queryData" + s +
                           ",le=\"8589934592\"} 3");
  // 300 + 5000 + 20 = 5320; the newline keeps a longer number from matching.
  EXPECT_THAT(text, HasSubstr("plugins_datasource_response_size_bytes_sum{" + t + "queryData" + s +
                              "} 5320\n"));
  // No sample for the request that got no answer.
  EXPECT_THAT(text, Not(HasSubstr("endpoint=\"checkHealth\",method")));

  // Families in name order, each with its type.
  const std::vector<std::string> families = {
      "# TYPE plugins_active_instances gauge",
      "# TYPE plugins_datasource_request_duration_seconds histogram",
      "# TYPE plugins_datasource_request_in_flight gauge",
      "# TYPE plugins_datasource_request_total counter",
      "# TYPE plugins_datasource_response_size gauge",
      "# TYPE plugins_datasource_response_size_bytes histogram",
      "# TYPE process_cpu_seconds_total counter"};
  size_t at = 0;
  for (const std::string& f : families) {
    // Each search starts where the previous family was found, so one that is present but out of
    // order fails like a missing one.
    const size_t found = text.find(f + "\n", at);
    ASSERT_NE(found, std::string::npos) << f;
    at = found;
  }
}

}  // namespace
}  // namespace host
