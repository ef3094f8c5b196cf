/*
 * Pins down the exact texts of library errors and the way back from a text to its parts. Errors
 * are built with New() and Plain(), then compared through ToString(), Text(), ErrorWithExtra() and
 * the accessors, alone, nested and wrapped by base::Wrap.
 */
#include "sdk/internal/apierr/apierr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error_matchers.h"

namespace apierr {
namespace {

using base::HasErrorCode;

// One row of the table below. `causeText` is used only when `withCause` is set, and `want` is the
// result of ErrorWithExtra().
struct TextCase {
  const char* name;
  std::string code;
  std::string message;
  bool withCause;
  std::string causeText;
  std::string extra;
  std::string want;
};

// The text of a library error, with and without cause and extra line.
TEST(BaseErrorTest, Texts) {
  const TextCase cases[] = {
      {"plain", "HttpError", "x", false, "", "", "HttpError: x"},
      {"cause with same text", "HttpError", "x", true, "x", "", "HttpError: x\ncaused by: x"},
      {"empty code and message", "", "", false, "", "", ": "},
      {"extra line", "InvalidRequest", "m", false, "", "more", "InvalidRequest: m\n\tmore"},
      {"extra and cause", "C", "m", true, "boom", "more", "C: m\n\tmore\ncaused by: boom"},
  };
  for (const auto& c : cases) {
    // A default base::Error is the success value, which New() takes as "no cause".
    base::Error cause = c.withCause ? Plain(c.causeText) : base::Error();
    base::Error err = New(c.code, c.message, cause);
    EXPECT_EQ(ErrorWithExtra(err, c.extra), c.want) << c.name;
    // ToString() and Text() know nothing of the extra line, so they can match `want` only in rows
    // without one.
    if (c.extra.empty()) {
      EXPECT_EQ(err.ToString(), c.want) << c.name;
      EXPECT_EQ(Text(err), c.want) << c.name;
    }
    EXPECT_EQ(Code(err), c.code) << c.name;
    // The bare message must come back without the code prefix or the cause marker, even when code
    // and message are both empty and the text is just ": ".
    EXPECT_EQ(Message(err), c.message) << c.name;
    EXPECT_EQ(OrigErr(err) != nullptr, c.withCause) << c.name;
  }
}

// A library error inside another prints the whole chain, and its code stays findable.
TEST(BaseErrorTest, NestedCausesKeepTextsAndCodes) {
  base::Error inner = New("NoCredentialProviders", "no valid providers in chain");
  base::Error outer = New("SignatureError", "sign failed", inner);
  EXPECT_EQ(outer.ToString(),
            "SignatureError: sign failed\ncaused by: NoCredentialProviders: no valid providers in "
            "chain");
  // The code sits on the inner error, so finding it shows that the search follows the causes.
  EXPECT_THAT(outer, HasErrorCode("NoCredentialProviders"));
  ASSERT_NE(OrigErr(outer), nullptr);
  EXPECT_EQ(Message(*OrigErr(outer)), "no valid providers in chain");
  // Wrapping by code that only knows base::Error keeps the library's text.
  EXPECT_EQ(base::Wrap(outer, "query failed").ToString(),
            "query failed: SignatureError: sign failed\ncaused by: NoCredentialProviders: no "
            "valid providers in chain");
}

TEST(BaseErrorTest, PlainErrorsHaveNoCode) {
  base::Error p = Plain("signatureV4 error, err=boom");
  EXPECT_EQ(p.ToString(), "signatureV4 error, err=boom");
  EXPECT_EQ(Code(p), "");
  // With an empty code the layout test wants the text to start with ": ". This one starts with
  // "si", so the whole text is returned unchanged.
  EXPECT_EQ(Message(p), "signatureV4 error, err=boom");
}

}  // namespace
}  // namespace apierr
