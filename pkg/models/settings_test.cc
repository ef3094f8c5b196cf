#include "pkg/models/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"

namespace models {
namespace {

using ::base::HasErrorCode;
using ::base::IsOk;

host::DataSourceInstanceSettings Settings(std::string json,
                                          std::map<std::string, std::string> secure = {}) {
  host::DataSourceInstanceSettings s;
  s.json_data = std::move(json);
  s.decrypted_secure_json_data = std::move(secure);
  return s;
}

TEST(LoadPluginSettingsTest, ReadsTimeIntervalAndKeys) {
  struct Case {
    std::string json;
    std::string want_interval;
  } cases[] = {
      {"{}", ""},
      {"null", ""},
      {"{\"timeInterval\":\"10s\"}", "10s"},
      {"{\"TIMEINTERVAL\":\"1m\"}", "1m"},                          // keys match in any case
      {"{\"timeInterval\":null}", ""},                              // null leaves the field
      {"{\"timeInterval\":\"1m\",\"timeinterval\":\"2m\"}", "2m"},  // the last key wins
      {"{\"other\":[1,{\"x\":2}],\"timeInterval\":\"5s\"}", "5s"},  // other keys ignored
      {" \n{\"timeInterval\":\"a<b\"}\t", "a<b"},
  };
  for (const auto& c : cases) {
    auto r = LoadPluginSettings(
        Settings(c.json, {{"accessKeyId", "AKID"}, {"accessKeySecret", "SECRET"}}));
    ASSERT_THAT(r, IsOk()) << c.json;
    EXPECT_EQ(r->TimeInterval, c.want_interval) << c.json;
    ASSERT_NE(r->Secrets, nullptr);
    EXPECT_EQ(r->Secrets->AccessKeyID, "AKID");
    EXPECT_EQ(r->Secrets->AccessKeySecret, "SECRET");
  }
}

TEST(LoadPluginSettingsTest, MissingSecureSettingsGiveEmptyKeys) {
  auto r = LoadPluginSettings(Settings("{}"));
  ASSERT_THAT(r, IsOk());
  ASSERT_NE(r->Secrets, nullptr);
  EXPECT_EQ(r->Secrets->AccessKeyID, "");
  EXPECT_EQ(r->Secrets->AccessKeySecret, "");
}

TEST(LoadPluginSettingsTest, DecodeFailuresKeepTheDecoderErrorAsCause) {
  struct Case {
    std::string json;
    std::string want_cause;  // the decoder's text; empty: any
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"timeInterval\":5}",
       "cannot unmarshal number into field \"timeInterval\" of type string"},
      {"{\"timeInterval\":true}",
       "cannot unmarshal bool into field \"timeInterval\" of type string"},
      {"{\"timeInterval\":{}}",
       "cannot unmarshal object into field \"timeInterval\" of type string"},
      {"[1]", "cannot unmarshal array into settings of type object"},
      {"\"text\"", "cannot unmarshal string into settings of type object"},
      {"{\"timeInterval\":", ""},
      {"{bad}", ""},
      {"{} {}", ""},
  };
  for (const auto& c : cases) {
    auto r = LoadPluginSettings(Settings(c.json, {{"accessKeySecret", "SECRET"}}));
    ASSERT_FALSE(r.ok()) << c.json;
    const base::Error& err = r.error();
    EXPECT_EQ(err.message(), "could not unmarshal datasource settings") << c.json;
    ASSERT_NE(err.cause(), nullptr) << c.json;
    EXPECT_THAT(err, HasErrorCode(kJSONDecodeError)) << c.json;
    EXPECT_EQ(err.ToString(),
              "could not unmarshal datasource settings: " + std::string(err.cause()->message()));
    if (!c.want_cause.empty()) {
      EXPECT_EQ(err.cause()->message(), c.want_cause) << c.json;
    }
    EXPECT_EQ(err.ToString().find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace models
