// testing/arrow-check/frames.h
//
// The frames the independent reader check encodes: one of every kind the encoders must handle
// (instants before 1970 and of the year 1, nulls, NaN and infinities, empty and non-ASCII text,
// labels, config, meta, no rows, no fields, a long-to-wide result).
#pragma once

#include <string>
#include <vector>

#include "host/data/frame.h"

namespace arrow_check {

struct Case {
  std::string name;  // file stem
  host::Frame frame;
};

std::vector<Case> AllCases();

}  // namespace arrow_check
