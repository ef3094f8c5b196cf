// sdk/orva/records_json.h
//
// The JSON forms of the open-API records (records.h): request bodies written by JsonWriter, and
// response records read by the rules of decode.h.
//
// Thread safety: pure functions.
#pragma once

#include <simdjson.h>

#include <string>

#include "base/error.h"
#include "sdk/orva/records.h"

namespace orva {

class LogRecordVisitor;

// Request bodies. Fail (plain error, the encoder's text) only for a number JSON cannot hold.
base::Result<std::string> toJson(const LogInfoReq& req);
base::Result<std::string> toJson(const ListProjectReq& req);
base::Result<std::string> toJson(const ListLogPoolReq& req);

// The gateway's error envelope.
struct openAPIErrorResp {
  std::string RequestId;
  struct {
    std::string Code;
    std::string Message;
    std::string Type;
  } Error;
  bool hasError() const { return !Error.Code.empty() || !Error.Message.empty(); }
  ErrorResp convert2OrvaResp() const {
    ErrorResp e;
    e.ErrorCode = Error.Code;
    e.ErrorMessage = Error.Message;
    e.requestId = RequestId;
    return e;
  }
};

// Decoders of a whole body (empty bodies fail with "unexpected end of JSON input").
base::Error decodeJson(simdjson::padded_string_view body, openAPIErrorResp& out);
// With a visitor, Logs is not filled: each record goes to the visitor instead.
base::Error decodeJson(simdjson::padded_string_view body, LogInfoResp& out,
                       LogRecordVisitor* visitor = nullptr);
base::Error decodeJson(simdjson::padded_string_view body, ListProjectResp& out);
base::Error decodeJson(simdjson::padded_string_view body, ListLogPoolResp& out);
base::Error decodeJson(simdjson::padded_string_view body, UserInfoResp& out);

}  // namespace orva
