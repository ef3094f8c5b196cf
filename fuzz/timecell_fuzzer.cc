// Time cells: parseTimestamp under a fixed zone and clock, and under the process's zone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pkg/timecell/local_zone.h"
#include "pkg/timecell/readers.h"
#include "pkg/timecell/timestamp.h"

namespace {

// Reads the raw input as a time cell under two fixed zones, a default context and UTC. CheckOne
// accepts an instant with nanos below one second or one of two known error texts; the UTC pass
// then compares the cell with a quoted copy of itself.
void CheckOne(std::string_view cell, const plugin::TimestampContext& ctx) {
  base::Result<base::Instant> r = plugin::parseTimestamp(cell, ctx);
  if (r.ok()) {
    FUZZ_CHECK(r->nanos >= 0 && r->nanos < 1000000000, "nanos %d out of range",
               static_cast<int>(r->nanos));
    return;
  }
  const std::string_view msg = r.error().message();
  // The prefix, with its opening quote, is 30 characters long; changing the text means changing
  // that count.
  FUZZ_CHECK(
      msg == "timestamp column is empty" || msg.substr(0, 30) == "unsupported timestamp format \"",
      "unexpected error text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused for later inputs. POSIX rules count hours west of
  // Greenwich, so CST-8 is UTC+8.
  static const plugin::LocalZone* shanghai = [] {
    auto z = plugin::LocalZone::FromRule("CST-8");
    return new plugin::LocalZone(z.ok() ? *z : plugin::LocalZone::Utc());
  }();
  static const plugin::LocalZone* la = [] {
    // Daylight time runs from the second Sunday of March to the first Sunday of November, which
    // adds skipped and repeated local hours.
    auto z = plugin::LocalZone::FromRule("PST8PDT,M3.2.0,M11.1.0");
    return new plugin::LocalZone(z.ok() ? *z : plugin::LocalZone::Utc());
  }();
  const std::string_view cell(reinterpret_cast<const char*>(data), size);

  plugin::TimestampContext fixed;
  fixed.zone = shanghai;
  fixed.now = base::Instant{1700000000, 0};
  CheckOne(cell, fixed);
  fixed.zone = la;
  CheckOne(cell, fixed);
  CheckOne(cell, plugin::TimestampContext{});

  // White space and then quotes around a cell are trimmed: wrapping a cell that has no white
  // space at its ends in both changes nothing.
  plugin::TimestampContext utc;
  static const plugin::LocalZone kUtc = plugin::LocalZone::Utc();
  utc.zone = &kUtc;
  utc.now = base::Instant{1700000000, 0};
  auto plain = plugin::parseTimestamp(cell, utc);
  if (plain.ok() && plugin::readers::trimCell(cell) == cell) {
    const std::string wrapped = " \"'" + std::string(cell) + "'\" ";
    auto again = plugin::parseTimestamp(wrapped, utc);
    FUZZ_CHECK(again.ok() && again->seconds == plain->seconds && again->nanos == plain->nanos,
               "a quoted cell reads differently");
  }
  return 0;
}
