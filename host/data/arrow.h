// host/data/arrow.h
//
// Encodes a Frame as an Arrow IPC file (magic, schema message, one record batch, footer), the
// bytes Grafana expects in DataResponse.frames when the requested format is Arrow.
//
// Thread safety: a pure function.
#pragma once

#include <string>

#include "base/error.h"
#include "host/data/frame.h"

namespace host {

// The whole Arrow IPC file for `frame`: leading magic, schema message, one record batch with
// every row (none when the frame has no rows), end-of-stream marker, footer, trailing magic.
// Schema metadata "meta" (when set), "name", "refId"; field metadata "config" and "labels"
// (when set) and "tstype". Instants are int64 nanoseconds since 1970, wrapping around outside
// that range as Go's UnixNano does (the year-1 zero instant included).
//
// REQUIRES: CheckArrowLimits(frame).ok(). A frame that breaks it still encodes without reading
// out of bounds, but the file does not hold its data faithfully.
std::string MarshalArrow(const Frame& frame);
// The same bytes, written into buffer_for(n): an empty string, asked for once the file's size n
// is known (with room for n bytes, or not).
std::string MarshalArrow(const Frame& frame, std::string (*buffer_for)(size_t n));

// Fails when MarshalArrow cannot carry the frame faithfully: fields of different lengths
// ("frame has different field lengths, field 0 is len <a> but field <i> is len <b>"), or a text
// field with more than 2^31-1 bytes in all (Arrow text offsets are 32-bit).
base::Error CheckArrowLimits(const Frame& frame);

}  // namespace host
