// pkg/timecell/timestamp.cc
#include "pkg/timecell/timestamp.h"

namespace plugin {

base::Result<base::Instant> parseTimestamp(std::string_view cell, const TimestampContext& ctx) {
  (void)ctx;
  if (cell.empty()) return base::MakeError("timestamp column is empty");
  return base::MakeError("unsupported timestamp format");
}

base::Result<base::Instant> parseTimestamp(std::string_view cell) {
  return parseTimestamp(cell, TimestampContext{});
}

}  // namespace plugin
