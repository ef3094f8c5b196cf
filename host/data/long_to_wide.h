// host/data/long_to_wide.h
//
// Converts a long time-series frame (one time column, label columns of text, value columns of
// floats) to the wide shape: one time field of distinct sorted instants and one nullable float
// field per value column and combination of label values.
//
// Thread safety: a pure function.
#pragma once

#include "base/error.h"
#include "host/data/frame.h"

namespace host {

base::Result<Frame> LongToWide(const Frame& long_frame);

}  // namespace host
