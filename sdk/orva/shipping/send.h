// sdk/orva/shipping/send.h
//
// send: one HTTP exchange with the service's log intake. It posts an encoded (and possibly
// compressed) batch to `url` (the endpoint, "/PutLogsM" and the DropIfPoolNotExists query, built
// by the worker) with these headers, each replacing an earlier value, "Date" last:
//   Content-Length           the body length
//   Content-Type             application/x-protobuf
//   X-Orva-Api-Version       AppName of the options (after init: the SDK version tag, "_", name)
//   X-Orva-Signature-Method  hmac-sha1
//   X-Orva-Compress-Type     CompressMethod of the options ("lz4", "none" or empty)
//   Date                     the current time in the HTTP date form (Tue, 05 Mar 2024 01:02:03 GMT)
// then signs it with signatureV2 (Authorization) and sends it with the options' HTTP client. The
// exchange is not tied to the worker's cancellation; the client's own time limit applies.
//
// The answer's status comes back as it is (judging it is the worker's business), with the
// intake's JSON record {"ErrorCode", "ErrorMessage", "DroppedLogs"} (keys matched without regard
// to case, others ignored) when one could be read. Failures, all with no record unless noted:
//   URL with a control character       status 0, "HttpError", the reason
//   signing fails                      status 0, "SignatureError", the signing error's text
//   transport fails                    status 0, "HttpError", the transport error's text
//   body read fails                    answer's status, the empty record,
//                                      "HttpError", "reading response body error, code=%d,
//                                      error=%s"
//   body is not the JSON record        answer's status,
//                                      "HttpError", "unmarshal response body error, code=%d,
//                                      error=%s"
//
// Thread safety: keeps no state; any number of sending tasks call it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/orva/options.h"
#include "sdk/orva/timeutil.h"

namespace orva {

// The intake's JSON answer.
struct responseMessage {
  std::string ErrorCode;
  std::string ErrorMessage;
  int64_t DroppedLogs = 0;
};

struct SendResult {
  int status = 0;                           // 0 when no answer arrived
  std::optional<responseMessage> response;  // absent on the failures marked above
  base::Error error;
};

// REQUIRES: options.init() has run (Credentials and HTTPClient are set).
SendResult send(const ClientOptions& options, const std::string& url, std::string body);
// The same with the "Date" header taken from `now` (tests).
SendResult sendAt(const ClientOptions& options, const std::string& url, std::string body,
                  SystemTime now);

// Decodes the intake's answer body. A JSON null leaves the record empty. Exposed for tests.
base::Result<responseMessage> parseResponseMessage(std::string_view body);

}  // namespace orva
