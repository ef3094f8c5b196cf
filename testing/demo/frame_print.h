// testing/demo/frame_print.h
//
// Terminal views of the frames a panel query returns, for the demo:
//   DecodeFrameJSON  reads one frame in the host's JSON frame form into a host::Frame;
//   PrintTable       prints a frame as an aligned text table (at most `max_rows` rows);
//   PrintChart       prints the number fields of wide time-series frames as a small text chart,
//                    one line of bars per series;
//   PrintCategories  prints the one-value fields of a categorical frame as horizontal bars.
//
// Thread safety: pure functions.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/data/frame.h"

namespace demo {

base::Result<host::Frame> DecodeFrameJSON(std::string_view json);

void PrintTable(const host::Frame& frame, std::ostream& out, size_t max_rows = 20);

// Prints a numeric-wide frame (one number per category field) as one bar per field.
void PrintCategories(const host::Frame& frame, std::ostream& out, size_t width = 40);

void PrintChart(const std::vector<host::Frame>& frames, std::ostream& out, size_t width = 60);

}  // namespace demo
