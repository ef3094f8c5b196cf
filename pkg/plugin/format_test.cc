/*
 * Runs tables of inputs through the two format functions and compares the results with literal
 * words, so a changed constant fails here too. The first table covers the matching of the format
 * text, the second how format and panel id share the decision.
 */
#include "pkg/plugin/format.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

// Some literals are split after a hex escape because the escape takes in every hex digit that
// follows: written in one piece, the "a" of "auto" would become part of \x80.
TEST(FormatTest, NormalizeMapsExactWordsAndEverythingElseToTable) {
  struct Case {
    std::string_view format, want;
  } cases[] = {
      {"", "auto"},
      {"   ", "auto"},
      {"\xE3\x80\x80"
       "auto\xC2\xA0",
       "auto"},  // ideographic space, no-break space
      {"auto", "auto"},
      {"Auto", "table"},
      {"time_series", "time_series"},
      {" time_series\n", "time_series"},
      {"Time_Series", "table"},
      {"categorical", "categorical"},
      {"table", "table"},
      {"logs", "table"},
      {"timeseries", "table"},
      {"\x80"
       "auto",
       "table"},  // a stray byte is no white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeQueryFormat(c.format), c.want) << "format=" << c.format;
  }
}

// "Auto" with panel "timeseries" gives "table" because the format is matched with its case and so
// counts as explicit, while the panel id "BarGauge" is lower-cased before it is compared.
TEST(FormatTest, ResolveUsesThePanelOnlyForAuto) {
  struct Case {
    std::string_view format, panel, want;
  } cases[] = {
      {" auto ", " Graph ", "time_series"},
      {"", "timeseries", "time_series"},
      {"Auto", "timeseries", "table"},
      {"time_series", "piechart", "time_series"},
      {"categorical", "table", "categorical"},
      {"logs", "stat", "table"},
      {"", "stat", "categorical"},
      {"", "", "table"},
      {"", "BarGauge", "categorical"},
      {"", "gauge", "categorical"},
      {"", "piechart", "categorical"},
      {"", "barchart", "table"},
      {"", "logs", "table"},
      {"", "xychart", "table"},
      {"", "some-other-panel", "table"},
      {"auto", "T\xC4\xB0MESERIES", "time_series"},  // U+0130 lower-cases to i
      {"auto", "\xE2\x80\x83piechart\t", "categorical"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveQueryFormat(c.format, c.panel), c.want)
        << "format=" << c.format << " panel=" << c.panel;
  }
}

}  // namespace
}  // namespace plugin
