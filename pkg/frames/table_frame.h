// pkg/frames/table_frame.h
//
// The table frame: the rows of a log search as one frame named "table" with frame type
// "table", one field per column of the first row (but "__source__"), in ascending byte order of
// the column names. Rows keep the service's order.
//   - a reserved time column whose cells are timestamps: an instant field named "time"
//     (empty cells give 0001-01-01T00:00:00Z);
//   - another numeric column: a nullable float field (empty cells give null);
//   - any other column: a text field of the raw, untrimmed cells ("" where a row lacks one).
//
// Thread safety: a pure function.
#pragma once

#include "base/error.h"
#include "host/data/frame.h"
#include "pkg/frames/log_row.h"

namespace plugin {

// Never fails; the Result keeps the builders' shape.
base::Result<host::Frame> buildTableFrame(const LogRows& rows);

}  // namespace plugin
