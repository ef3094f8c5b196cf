// pkg/timecell/timestamp.cc
#include "pkg/timecell/timestamp.h"

#include <string>
#include <utility>

#include "pkg/timecell/layouts.h"
#include "pkg/timecell/local_zone.h"
#include "pkg/timecell/readers.h"

namespace plugin {

base::Result<base::Instant> parseTimestamp(std::string_view cell, const TimestampContext& ctx) {
  // The view still points into the caller's cell, so nothing is copied before the error path.
  const std::string_view text = readers::trimCell(cell);
  if (text.empty()) return base::MakeError("timestamp column is empty");
  layouts::Env env;
  env.zone = ctx.zone != nullptr ? ctx.zone : &LocalZone::Process();
  env.has_now = ctx.now.has_value();
  // The 0 is just a filler when no clock is given; has_now tells that apart from a clock really
  // set to 1970.
  env.now = ctx.now.has_value() ? ctx.now->seconds : 0;

  // Text forms go first because digits can fit both: "20240305" is a local date here, while
  // "20241399" is no date and falls through to epoch seconds.
  readers::Reading r = readers::parseStringTimestamp(text, env);
  if (r.ok()) return r.instant;
  r = readers::parseUnixTimestamp(text);
  if (r.ok()) return r.instant;
  constexpr std::string_view kUnsupported = "unsupported timestamp format ";
  std::string message;
  message.reserve(kUnsupported.size() + text.size() + 16);
  message += kUnsupported;
  readers::appendQuoted(&message, text);
  return base::MakeError(std::move(message));
}

base::Result<base::Instant> parseTimestamp(std::string_view cell) {
  return parseTimestamp(cell, TimestampContext{});
}

}  // namespace plugin
