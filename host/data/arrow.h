// host/data/arrow.h
//
// Encodes a Frame as an Arrow IPC file (magic, schema message, one record batch, footer), the
// bytes Grafana expects in DataResponse.frames when the requested format is Arrow.
//
// Thread safety: a pure function.
#pragma once

#include <string>

#include "host/data/frame.h"

namespace host {

// The whole Arrow IPC file for `frame`. Never fails: every Frame the model can hold is encodable.
std::string MarshalArrow(const Frame& frame);

}  // namespace host
