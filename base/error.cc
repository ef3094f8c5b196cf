/*
 * Implements errors as immutable shared nodes, each with a code, a message and the error that
 * caused it. Copying an Error shares its node, and success has no node at all. Text and code
 * lookups walk the chain from the outermost error inwards.
 */
#include "base/error.h"

namespace base {

struct Error::Rep {
  std::string code;
  std::string message;
  Error cause;
};

Error::Error(std::string code, std::string message, Error cause)
    : rep_(
          std::make_shared<const Rep>(Rep{std::move(code), std::move(message), std::move(cause)})) {
}

std::string_view Error::code() const noexcept { return rep_ ? std::string_view(rep_->code) : ""; }

std::string_view Error::message() const noexcept {
  return rep_ ? std::string_view(rep_->message) : "";
}

const Error* Error::cause() const noexcept {
  // A cause that is ok counts as none, which is what ends the walk in ToString().
  return rep_ && !rep_->cause.ok() ? &rep_->cause : nullptr;
}

std::string Error::ToString() const {
  if (!rep_) return {};
  std::string out = rep_->message;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

Error MakeError(std::string message) { return Error("", std::move(message)); }

Error Wrap(Error cause, std::string message, std::string code) {
  return Error(std::move(code), std::move(message), std::move(cause));
}

bool HasCode(const Error& err, std::string_view code) {
  // An ok `err` skips the loop, so it has no code, not even the empty one.
  for (const Error* e = &err; e != nullptr && !e->ok(); e = e->cause()) {
    if (e->code() == code) return true;
  }
  return false;
}

}  // namespace base
