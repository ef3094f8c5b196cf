// base/error.h
//
// Error is what a fallible function returns beside its result. A default Error is success and
// allocates nothing. A failure has a code (a stable word callers compare, such as "HttpError";
// empty for the plug-in's text-only errors), a message for people, and optionally the Error that
// caused it. Errors are immutable; copies share the cause chain.
//
// Result<T> holds either a T or a failed Error.
//
// Thread safety: const methods may be called from any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

class [[nodiscard]] Error {
 public:
  Error() noexcept = default;  // success
  // A failure. `message` is the text of this error alone; `cause` (if failed) is appended by
  // ToString() after ": ", as Go's %w does.
  Error(std::string code, std::string message, Error cause = {});

  bool ok() const noexcept { return rep_ == nullptr; }
  std::string_view code() const noexcept;     // "" if ok()
  std::string_view message() const noexcept;  // "" if ok()
  const Error* cause() const noexcept;        // nullptr if none

  // "message: cause's text" (the cause's own ToString()); "" if ok().
  std::string ToString() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// A plain failure with no code: Errorf-style texts of the plug-in.
Error MakeError(std::string message);

// Wraps `cause` in a new error whose message is `message`. ToString() gives "message: cause".
// REQUIRES: !cause.ok()
Error Wrap(Error cause, std::string message, std::string code = "");

// True if this error or any error in its cause chain has `code`.
bool HasCode(const Error& err, std::string_view code);

template <typename T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> makes no sense");

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT; REQUIRES !ok()

  bool ok() const noexcept { return v_.index() == 0; }
  const Error& error() const& { return std::get<1>(v_); }  // REQUIRES: !ok()
  Error error() && { return std::move(std::get<1>(v_)); }  // REQUIRES: !ok()

  T& value() & { return std::get<0>(v_); }  // REQUIRES: ok()
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base

#define ZO_CONCAT_INNER_(a, b) a##b
#define ZO_CONCAT_(a, b) ZO_CONCAT_INNER_(a, b)

// RETURN_IF_ERROR(expr): returns the Error from the enclosing function if `expr` (an Error) failed.
#define RETURN_IF_ERROR(expr)          \
  do {                                 \
    ::base::Error zo_err_ = (expr);    \
    if (!zo_err_.ok()) return zo_err_; \
  } while (0)

// ASSIGN_OR_RETURN(lhs, expr): evaluates `expr` (a Result<T>); on failure returns its Error,
// otherwise moves the value into `lhs` (which may be a declaration: `auto x`).
#define ASSIGN_OR_RETURN(lhs, expr) \
  ZO_ASSIGN_OR_RETURN_IMPL_(ZO_CONCAT_(zo_res_, __LINE__), lhs, expr)
#define ZO_ASSIGN_OR_RETURN_IMPL_(res, lhs, expr) \
  auto res = (expr);                              \
  if (!res.ok()) return std::move(res).error();   \
  lhs = std::move(res).value()
