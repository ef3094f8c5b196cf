/*
 * Checks the conversions both ways: a plug-in context read from its wire message, and query and
 * resource answers written into theirs. The three query tests build a QueryDataResponse by hand,
 * run ToProto with an explicit format and look the result up by its response key, which covers
 * status, error source, refId and the Arrow limits without a server. The tests share no state.
 */
#include "host/server/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/data/frame_json.h"

namespace host {
namespace {

TEST(ConvertTest, SettingsFromPluginContext) {
  pluginv2::PluginContext pc;
  pc.set_pluginid("zavorva-dsapp-datasource");
  auto* s = pc.mutable_datasourceinstancesettings();
  s->set_id(42);
  s->set_uid("abc");
  s->set_url("https://orva.example");
  s->set_jsondata("{\"timeInterval\":\"1m\"}");
  (*s->mutable_decryptedsecurejsondata())["accessKeyId"] = "id";
  s->set_lastupdatedms(1700000000123);
  PluginContext out = FromProto(pc);
  ASSERT_TRUE(out.data_source_instance_settings.has_value());
  const auto& d = *out.data_source_instance_settings;
  EXPECT_EQ(d.id, 42);
  EXPECT_EQ(d.uid, "abc");
  // The settings message above sets no type; the expected value is the context's plugin id, which
  // the conversion has to carry across.
  EXPECT_EQ(d.type, "zavorva-dsapp-datasource");
  EXPECT_EQ(d.url, "https://orva.example");
  EXPECT_EQ(d.json_data, "{\"timeInterval\":\"1m\"}");
  EXPECT_EQ(d.decrypted_secure_json_data.at("accessKeyId"), "id");
  EXPECT_EQ(d.last_updated_ms, 1700000000123);

  // Absent settings must stay an empty optional rather than become a default record:
  // InstanceManager::Get relies on that to refuse the call.
  EXPECT_FALSE(FromProto(pluginv2::PluginContext{}).data_source_instance_settings.has_value());
}

// The host reads each answer's status and format; 0 or a missing format would turn a success
// into a failure or make it decode the wrong bytes.
TEST(ConvertTest, DataResponseStatusAndErrorSource) {
  // A status of 0 counts as not given: it becomes 200 without an error text and 500 with one. The
  // 42 lies outside 100..599 and comes out as 0, not 200. Successes expect an empty source even
  // though the input names kPlugin, because the source is written for failures only.
  struct Case {
    const char* name;
    DataResponse in;
    int want_status;
    std::string want_source;
  } cases[] = {
      {"success without status", {{}, "", 0, ErrorSource::kPlugin}, 200, ""},
      {"success with 206", {{}, "", 206, ErrorSource::kPlugin}, 206, ""},
      {"success with invalid status", {{}, "", 42, ErrorSource::kPlugin}, 0, ""},
      {"error with 400", {{}, "bad query", 400, ErrorSource::kPlugin}, 400, "plugin"},
      {"error without status", {{}, "bad query", 0, ErrorSource::kPlugin}, 500, "plugin"},
      {"downstream error", {{}, "service down", 502, ErrorSource::kDownstream}, 502, "downstream"},
  };
  for (const auto& c : cases) {
    QueryDataResponse resp;
    resp.responses["A"] = c.in;
    pluginv2::QueryDataResponse out;
    ToProto(resp, pluginv2::JSON, &out);
    const auto& dr = out.responses().at("A");
    EXPECT_EQ(dr.status(), c.want_status) << c.name;
    EXPECT_EQ(dr.error(), c.in.error) << c.name;
    EXPECT_EQ(dr.errorsource(), c.want_source) << c.name;
    EXPECT_EQ(dr.format(), pluginv2::JSON) << c.name;
  }
}

TEST(ConvertTest, FramesGetResponseKeyAsRefIdAndRequestedFormat) {
  Frame no_ref;
  no_ref.name = "logs";
  Frame own_ref;
  own_ref.name = "other";
  own_ref.ref_id = "Z";
  QueryDataResponse resp;
  resp.responses["B"].frames = {no_ref, own_ref};

  pluginv2::QueryDataResponse json_out;
  ToProto(resp, pluginv2::JSON, &json_out);
  const auto& dr = json_out.responses().at("B");
  ASSERT_EQ(dr.frames_size(), 2);
  // Only ref_id differs from the input, so comparing whole encoded frames also shows that nothing
  // else was changed. The second frame keeps its own "Z" although its response key is "B".
  Frame want = no_ref;
  want.ref_id = "B";
  EXPECT_EQ(dr.frames(0), MarshalFrameJSON(want));
  EXPECT_EQ(dr.frames(1), MarshalFrameJSON(own_ref));

  pluginv2::QueryDataResponse arrow_out;
  // ToProto takes the response by value, so the JSON call worked on a copy and resp still holds
  // the first frame without a refId.
  ToProto(resp, pluginv2::ARROW, &arrow_out);
  const auto& ar = arrow_out.responses().at("B");
  EXPECT_EQ(ar.format(), pluginv2::ARROW);
  ASSERT_EQ(ar.frames_size(), 2);
  // Arrow files open with this marker, so six bytes are enough to tell the format from JSON.
  EXPECT_EQ(ar.frames(0).substr(0, 6), "ARROW1");
}

// Arrow cannot carry fields of unequal length faithfully: that query fails, the others do not.
TEST(ConvertTest, ArrowFrameBreakingItsLimitsFailsOnlyItsQuery) {
  Frame ragged;
  ragged.fields.push_back(Field::String("a", {"x", "y"}));
  ragged.fields.push_back(Field::String("b", {"x"}));
  QueryDataResponse resp;
  resp.responses["A"].frames = {ragged};
  // A frame without fields has no lengths to disagree, so "B" must succeed beside the failing "A".
  resp.responses["B"].frames = {Frame{}};

  pluginv2::QueryDataResponse out;
  ToProto(resp, pluginv2::ARROW, &out);
  const auto& a = out.responses().at("A");
  EXPECT_EQ(a.frames_size(), 0);
  EXPECT_EQ(a.status(), 500);
  EXPECT_EQ(a.error(), "frame has different field lengths, field 0 is len 2 but field 1 is len 1");
  EXPECT_EQ(out.responses().at("B").status(), 200);
  EXPECT_EQ(out.responses().at("B").frames_size(), 1);
}

// A header name maps to a list of values, so the test checks both the key and the list; the 404
// must pass through as an ordinary reply code.
TEST(ConvertTest, ResourceReplyHeaders) {
  CallResourceResponse reply{404, {{"Content-Type", {"application/json"}}}, "{}"};
  pluginv2::CallResourceResponse out;
  ToProto(reply, &out);
  EXPECT_EQ(out.code(), 404);
  EXPECT_EQ(out.body(), "{}");
  ASSERT_EQ(out.headers().count("Content-Type"), 1u);
  EXPECT_THAT(out.headers().at("Content-Type").values(),
              ::testing::ElementsAre("application/json"));
}

}  // namespace
}  // namespace host
