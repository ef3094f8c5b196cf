// base/error_matchers.h (tests only)
//
// gMock matchers for base::Error and base::Result<T>:
//   EXPECT_THAT(err, IsOk());
//   EXPECT_THAT(result, HasErrorCode("HttpError"));
//   EXPECT_THAT(result, HasErrorText("project cannot be empty"));   // whole ToString()
#pragma once

#include <gmock/gmock.h>

#include "base/error.h"

namespace base {
namespace testing_internal {
inline const Error& AsError(const Error& e) { return e; }
template <typename T>
inline Error AsError(const Result<T>& r) {
  return r.ok() ? Error() : r.error();
}
}  // namespace testing_internal

MATCHER(IsOk, "is ok") {
  Error e = testing_internal::AsError(arg);
  if (!e.ok()) *result_listener << "error: " << e.ToString();
  return e.ok();
}

MATCHER_P(HasErrorCode, code, std::string("has error code ") + std::string(code)) {
  Error e = testing_internal::AsError(arg);
  *result_listener << "error: [" << e.code() << "] " << e.ToString();
  return HasCode(e, code);
}

MATCHER_P(HasErrorText, text, std::string("has error text \"") + std::string(text) + "\"") {
  Error e = testing_internal::AsError(arg);
  *result_listener << "error: " << e.ToString();
  return !e.ok() && e.ToString() == std::string(text);
}

}  // namespace base
