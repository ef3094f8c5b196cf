/*
 * Settles the output format in two steps: the query's own text is normalized first, and the panel
 * id is consulted only when that gives "auto".
 */
#include "pkg/plugin/format.h"

#include <string>

#include "pkg/plugin/text.h"

namespace plugin {

std::string_view normalizeQueryFormat(std::string_view format) {
  // f still points into the caller's text, so the matching constant is returned instead of f.
  std::string_view f = TrimSpace(format);
  if (f.empty() || f == kFormatAuto) return kFormatAuto;
  if (f == kFormatTimeSeries) return kFormatTimeSeries;
  if (f == kFormatCategorical) return kFormatCategorical;
  return kFormatTable;
}

std::string_view resolveQueryFormat(std::string_view format, std::string_view panel_plugin_id) {
  std::string_view normalized = normalizeQueryFormat(format);
  if (normalized != kFormatAuto) return normalized;
  const std::string panel = LowerForMatch(TrimSpace(panel_plugin_id));
  if (panel == "timeseries" || panel == "graph") return kFormatTimeSeries;
  if (panel == "stat" || panel == "gauge" || panel == "bargauge" || panel == "piechart") {
    return kFormatCategorical;
  }
  return kFormatTable;
}

}  // namespace plugin
