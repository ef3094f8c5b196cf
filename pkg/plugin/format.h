// pkg/plugin/format.h
//
// Output format of a panel query: which frames a query answers with.
//
// normalizeQueryFormat: the query's "format" text, trimmed of Unicode white space and compared
// exactly (no case change): "" and "auto" give "auto"; "time_series" and "categorical" give
// themselves; anything else ("table", "logs", "Auto", ...) gives "table".
//
// resolveQueryFormat: the effective format. An explicit format decides by itself; for "auto" the
// panel plug-in id, trimmed and lower-cased, decides: "timeseries" and "graph" give
// "time_series"; "stat", "gauge", "bargauge" and "piechart" give "categorical"; every other id
// (also "table", "logs", the empty id) gives "table".
//
// Thread safety: pure functions. The returned views point at static texts.
#pragma once

#include <string_view>

namespace plugin {

inline constexpr std::string_view kFormatAuto = "auto";
inline constexpr std::string_view kFormatTable = "table";
inline constexpr std::string_view kFormatTimeSeries = "time_series";
inline constexpr std::string_view kFormatCategorical = "categorical";

std::string_view normalizeQueryFormat(std::string_view format);
std::string_view resolveQueryFormat(std::string_view format, std::string_view panel_plugin_id);

}  // namespace plugin
