// host/data/frame_json.h
//
// Encodes a Frame as a JSON data frame ({"schema": ..., "data": ...}), the bytes Grafana expects
// in DataResponse.frames when the requested format is JSON.
//
// Thread safety: a pure function.
#pragma once

#include <string>

#include "host/data/frame.h"

namespace host {

// The JSON text of `frame`. Never fails.
std::string MarshalFrameJSON(const Frame& frame);

}  // namespace host
