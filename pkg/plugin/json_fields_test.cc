/*
 * Checks ReadTextFields mostly through a body of two fields: which texts are filled, which are
 * left alone, and the exact error wording where the reader words it itself.
 */
#include "pkg/plugin/json_fields.h"

#include <gtest/gtest.h>

#include "base/error_matchers.h"

namespace plugin {
namespace {

struct Body {
  // project starts non-empty so that a field left as it was can be told from one set to an empty
  // text.
  std::string project = "keep", logpool;
  base::Error Read(std::string_view json) {
    return ReadTextFields(json, {{"project", &project}, {"logpool", &logpool}});
  }
};

TEST(JsonFieldsTest, GoodBodies) {
  struct Case {
    std::string_view json, project, logpool;
  } cases[] = {
      {R"({"project":"p","logpool":"l"})", "p", "l"},
      {R"({"PROJECT":"p","LogPool":"l"})", "p", "l"},
      {R"({"project":"a","Project":"b"})", "b", ""},
      {R"({"project":null})", "keep", ""},
      {"null", "keep", ""},
      {" {} ", "keep", ""},
      {R"({"other":[1,{"x":2}],"logpool":" l "})", "keep", " l "},
      {R"({"project":"\u00e9\n"})", "\xC3\xA9\n", ""},
  };
  for (const auto& c : cases) {
    Body b;
    EXPECT_THAT(b.Read(c.json), base::IsOk()) << c.json;
    EXPECT_EQ(b.project, c.project) << c.json;
    EXPECT_EQ(b.logpool, c.logpool) << c.json;
  }
}

TEST(JsonFieldsTest, CaseFoldingCoversTheLongSAndTheKelvinSign) {
  std::string key_id;
  // The long s is the bytes C5 BF and the Kelvin sign E2 84 AA. The literal is split after AA
  // because a hex escape would otherwise take the following e as another digit.
  ASSERT_THAT(ReadTextFields("{\"acce\xC5\xBF\xC5\xBF\xE2\x84\xAA"
                             "eyId\":\"x\"}",
                             {{"accesskeyid", &key_id}}),
              base::IsOk());
  EXPECT_EQ(key_id, "x");
}

TEST(JsonFieldsTest, BadBodies) {
  struct Case {
    std::string_view json, text;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"[]", "cannot unmarshal array into an object"},
      {"\"x\"", "cannot unmarshal string into an object"},
      {R"({"project":1})", "cannot unmarshal number into field \"project\" of type string"},
      {R"({"logpool":{"a":1}})", "cannot unmarshal object into field \"logpool\" of type string"},
      {R"({"project":true})", "cannot unmarshal bool into field \"project\" of type string"},
  };
  for (const auto& c : cases) {
    Body b;
    base::Error err = b.Read(c.json);
    EXPECT_EQ(err.ToString(), c.text) << c.json;
  }
  // Text after the first value is malformed too, as in "{} {}". Past the prefix the wording is the
  // parser's, so only the prefix is compared.
  for (std::string_view bad : {"{", "{} {}", "not json", "{\"project\":\"a\",}"}) {
    Body b;
    base::Error err = b.Read(bad);
    EXPECT_FALSE(err.ok()) << bad;
    EXPECT_EQ(err.ToString().rfind("malformed JSON: ", 0), 0u) << err.ToString();
  }
}

}  // namespace
}  // namespace plugin
