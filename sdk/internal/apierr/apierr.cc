/*
 * Builds the library's errors and takes them apart again. New() stores the code a second time at
 * the front of the message and marks a cause at its end, so that the ordinary ToString() prints
 * the full text. Message() and ErrorWithExtra() undo that layout, after MadeByNew() has confirmed
 * that it is there.
 */
#include "sdk/internal/apierr/apierr.h"

namespace apierr {
namespace {

// Has no colon, because ToString() adds ": " between the message and the cause's text.
constexpr std::string_view kCausedBy = "\ncaused by";

// True when `err` has the layout New() gives it.
bool MadeByNew(const base::Error& err) {
  std::string_view msg = err.message();
  std::string_view code = err.code();
  // The length test comes first, since substr throws when its start lies beyond the end.
  if (msg.size() < code.size() + 2 || msg.substr(0, code.size()) != code ||
      msg.substr(code.size(), 2) != ": ") {
    return false;
  }
  if (err.cause() == nullptr) return true;
  // The length test keeps the prefix and the suffix from overlapping, so Message() can cut both
  // off.
  return msg.size() >= code.size() + 2 + kCausedBy.size() &&
         msg.substr(msg.size() - kCausedBy.size()) == kCausedBy;
}

}  // namespace

base::Error New(std::string_view code, std::string_view message, base::Error cause) {
  std::string text;
  text.reserve(code.size() + 2 + message.size() + kCausedBy.size());
  text.append(code).append(": ").append(message);
  // Has to look at `cause` before the next statement moves from it.
  if (!cause.ok()) text.append(kCausedBy);
  return base::Error(std::string(code), std::move(text), std::move(cause));
}

base::Error Plain(std::string_view text) { return base::Error("", std::string(text)); }

std::string_view Code(const base::Error& err) { return err.code(); }

std::string Message(const base::Error& err) {
  std::string_view msg = err.message();
  if (!MadeByNew(err)) return std::string(msg);
  // With code "C" and a cause, "C: m\ncaused by" loses 1 + 2 characters in front and the marker
  // behind, leaving "m".
  msg.remove_prefix(err.code().size() + 2);
  if (err.cause() != nullptr) msg.remove_suffix(kCausedBy.size());
  return std::string(msg);
}

const base::Error* OrigErr(const base::Error& err) { return err.cause(); }

std::string ErrorWithExtra(const base::Error& err, std::string_view extra) {
  if (err.ok()) return {};
  if (!MadeByNew(err)) {
    std::string text = err.ToString();
    if (!extra.empty()) text.append("\n\t").append(extra);
    return text;
  }
  std::string out(err.code());
  // Rebuilt from its parts because `extra` belongs between the message and the cause, where
  // ToString() cannot put it.
  out.append(": ").append(Message(err));
  if (!extra.empty()) out.append("\n\t").append(extra);
  if (const base::Error* cause = err.cause()) out.append("\ncaused by: ").append(cause->ToString());
  return out;
}

std::string Text(const base::Error& err) { return err.ToString(); }

}  // namespace apierr
