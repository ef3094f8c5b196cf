// host/server/convert.h
//
// Conversions between the wire messages (package pluginv2) and the C++ records of types.h.
//
// Thread safety: pure functions.
#pragma once

#include "host/proto/pluginv2.pb.h"
#include "host/server/data_reply.h"
#include "host/server/types.h"

namespace host {

PluginContext FromProto(const pluginv2::PluginContext& pc);
QueryDataRequest FromProto(const pluginv2::QueryDataRequest& req);
CheckHealthRequest FromProto(const pluginv2::CheckHealthRequest& req);
CallResourceRequest FromProto(const pluginv2::CallResourceRequest& req);

// Fills `out` from a handler's answer: frames without a refId get their response key, every frame
// is encoded in `format` (which each DataResponse also names); a failed answer carries its text,
// its status (500 unless a valid HTTP status 100..599 was given) and its error source; a
// successful one status 200 when none was given. In Arrow, a frame that CheckArrowLimits refuses
// (fields of unequal length, text past 2 GiB) fails its query with that text and status 500.
// ToReply keeps the encoded frames beside the message, to be sent without a copy (data_reply.h);
// ToProto puts them into the message.
void ToReply(QueryDataResponse resp, pluginv2::DataFrameFormat format, QueryDataReply* out);
void ToProto(QueryDataResponse resp, pluginv2::DataFrameFormat format,
             pluginv2::QueryDataResponse* out);
void ToProto(const CheckHealthResult& result, pluginv2::CheckHealthResponse* out);
void ToProto(const CallResourceResponse& reply, pluginv2::CallResourceResponse* out);

}  // namespace host
