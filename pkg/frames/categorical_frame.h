// pkg/frames/categorical_frame.h
//
// The categorical frame: one number per category, as a frame named "categorical" with frame
// type "numeric-wide" whose fields are all nullable floats.
//   - with text columns: per value column (sorted) and per row (service order) whose value is
//     not null, one field of one value, named by categoryFieldName, labelled with the row's
//     text cells and with that name as display name;
//   - without text columns: one field per value column holding every row's value.
// Error text: "categorical format requires at least one string category column and one numeric
// value column" (only when there is no value column).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/data/frame.h"
#include "pkg/frames/log_row.h"

namespace plugin {

// No rows: the frame "categorical" with no fields and frame type "numeric-wide".
base::Result<host::Frame> buildCategoricalNumericFrame(const LogRows& rows);

// Column name to the row's raw cell ("" where the row lacks it), for each text column.
host::Labels categoryLabels(const LogRow& row, const std::vector<std::string>& text_columns);

// The labels' non-empty values in name order, each alone when there is exactly one label,
// else as "name=value"; `valueCol` when no part remains; `valueCol` appended when
// `includeValueName`. Parts are joined by single spaces.
std::string categoryFieldName(const host::Labels& labels, std::string_view valueCol,
                              bool includeValueName);

// The label names in ascending byte order.
std::vector<std::string> sortedLabelKeys(const host::Labels& labels);

}  // namespace plugin
