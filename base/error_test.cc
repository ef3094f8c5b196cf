/*
 * Checks the success state, the text and codes of a wrapped error, and early return through the
 * result macros.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/error_matchers.h"

namespace base {
namespace {

Result<int> Half(int v) {
  if (v % 2 != 0) return MakeError("odd value");
  return v / 2;
}

// Each step returns early on failure: 8 gives 4 and then 2, while 6 gives 3, on which the second
// Half() fails.
Result<int> Quarter(int v) {
  ASSIGN_OR_RETURN(int h, Half(v));
  ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(ErrorTest, DefaultIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.ToString(), "");
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(ErrorTest, WrapChainsTextsAndKeepsCauseReachable) {
  Error inner("JsonUnMarshalError", "unexpected end of JSON input");
  Error outer = Wrap(inner, "could not unmarshal datasource settings");
  EXPECT_EQ(outer.ToString(),
            "could not unmarshal datasource settings: unexpected end of JSON input");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->code(), "JsonUnMarshalError");
  // The outer error's own code is empty, so this match comes from its cause.
  EXPECT_TRUE(HasCode(outer, "JsonUnMarshalError"));
  EXPECT_FALSE(HasCode(outer, "HttpError"));
}

TEST(ResultTest, MacrosPropagateTheFirstFailure) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_THAT(Quarter(6), HasErrorText("odd value"));
  EXPECT_THAT(Quarter(4), IsOk());
}

}  // namespace
}  // namespace base
