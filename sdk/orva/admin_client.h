// sdk/orva/admin_client.h
//
// adminClient: the request half of a Client. Every call of the open API is
//   newReq      build: URL (makeApiEndPoint), JSON body, headers "Content-Type",
//               "X-ZAV-REQUEST-ID" (a fresh UUID v4), "Accept", "Content-MD5: 1" when the URL's
//               host contains "api", then a SigV4 signature (sign.h);
//   retryDoReq  send with up to MaxRetries extra attempts of transport failures, waiting
//               (k+1)*100 ms after failed attempt k (also after the last), counting Stat::Retried
//               and Stat::LastRetried;
//   doReq       one exchange through the options' HttpClient, reading at most the options'
//               ResponseLimit of the answer's body (past it: "HttpError" "read response
//               from:[%s] error=error: http: response body too large, response limit is set
//               to: N");
//   do_         read the answer: for a host containing "api" first the gateway's error envelope
//               {"RequestId", "Error": {"Code", "Message", "Type"}}; then the record; finally stamp
//               the record with the id sent and the HTTP status. 4xx/5xx are not errors here: the
//               record's HasError() tells.
//
// Library errors (apierr): "JsonMarshalError", "InvalidRequest" ("make request error=%s"),
// "SignatureError", "HttpError" (transport text, or "read response from:[%s] error=%s"),
// "JsonUnMarshalError" (decoder text), "RequestOpenAPIBodyOrParamInvalid" (local checks).
//
// Large log searches: GetLogs(req, visitor) hands each log record of the answer to the visitor as
// a simdjson on-demand object while the body is being read, instead of building LogInfoResp::Logs;
// nothing is copied per cell. The other fields of the record are filled as usual.
//
// Thread safety: all operations may be called from any number of threads at once.
#pragma once

#include <simdjson.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sdk/orva/http.h"
#include "sdk/orva/options.h"
#include "sdk/orva/records.h"
#include "sdk/orva/stat.h"

namespace orva {

inline constexpr std::string_view kApiVersion = "2020-07-31";
inline constexpr std::string_view kRequestIdHeader = "X-ZAV-REQUEST-ID";

// True when `s` contains "api" (case-sensitive).
bool isOpenApiUrl(std::string_view s);
// The URL of action path `api` (which may carry a query) on endpoint `u`: direct style
// u + api; gateway style (u contains "api") u "?" Action=<path without its "/">&Version=
// 2020-07-31 plus the first value of each query parameter of api, form-encoded, names sorted.
std::string makeApiEndPoint(std::string_view u, std::string_view api);

// Receives the log records of a GetLogs answer, in order.
class LogRecordVisitor {
 public:
  virtual ~LogRecordVisitor() = default;
  // One record. The object is valid only during the call and may be read once, in any member
  // order (see simdjson's on-demand rules). A failure stops the decoding and is returned from
  // GetLogs as a "JsonUnMarshalError".
  virtual base::Error OnRecord(simdjson::ondemand::object& record) = 0;
  // A record that is JSON null.
  virtual base::Error OnNullRecord() { return {}; }
  // The start of a list of records, before its first, or a null list. An answer that repeats
  // its "Logs" key starts a second list, which replaces the records handed over before (the last
  // key wins, as for every field; a null list empties it, as it empties LogInfoResp::Logs).
  virtual base::Error OnRecordsStart() { return {}; }
  // The answer body, once, before the first record. Its bytes do not change any more: a visitor
  // that keeps it may keep views into it, such as the bytes of raw_json_token() or of a key's
  // raw() (the parser's own buffer of unescaped strings is reused by the next answer).
  virtual void KeepBody(std::shared_ptr<const std::string> /*body*/) {}
};

// GET parameters, in the order given (never sorted, never percent-encoded).
using GetParams = std::vector<std::pair<std::string, std::string>>;

// What do_() needs of a response record.
struct ResponseTarget {
  ErrorResp* error = nullptr;  // stamped with id and status, filled from the envelope
  // Decodes a non-empty body into the record. `body` is padded for simdjson.
  std::function<base::Error(simdjson::padded_string_view body)> decode;
  // When set, given the string that holds the padded body right before `decode`.
  std::function<void(std::shared_ptr<const std::string> body)> keep_body;
};

// Reads an answer body into `target` as do_() does once the exchange is over: the gateway's
// envelope first when `gateway`; invalid UTF-8 read as U+FFFD; a body the record's reader fails
// gives "JsonUnMarshalError". Leaves the request id and the status to the caller. An empty
// body from a direct endpoint reads as nothing.
base::Error readAnswer(std::shared_ptr<std::string> answer, bool gateway,
                       const ResponseTarget& target);

class adminClient {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // REQUIRES: options has been init()'ed.
  adminClient(std::shared_ptr<ClientOptions> opts, std::shared_ptr<Stat> stat);

  base::Result<LogInfoResp> GetLogs(const LogInfoReq* req);
  base::Result<LogInfoResp> GetLogs(const LogInfoReq* req, LogRecordVisitor& visitor);
  base::Result<ListProjectResp> ListProjects(const ListProjectReq* req);
  base::Result<ListLogPoolResp> ListLogPools(const ListLogPoolReq* req);
  base::Result<UserInfoResp> GetUserStatus();

  // Builds a signed request. `body` is the JSON body; null means "{}".
  base::Result<Request> newReq(std::string_view method, std::string_view api,
                               const std::string* body) const;
  base::Result<Request> newPostReq(std::string_view api, const std::string* body) const {
    return newReq("POST", api, body);
  }
  base::Result<Request> newPutReq(std::string_view api, const std::string* body) const {
    return newReq("PUT", api, body);
  }
  base::Result<Request> newGetReq(std::string_view api, const GetParams& params) const;

  // One call: build by method ("GET" uses `params`, "PUT" and anything else send `body`, the
  // latter as "POST"), send, read into `target`.
  base::Error do_(std::string_view api, std::string_view method, const std::string* body,
                  const GetParams& params, const ResponseTarget& target);

  struct Exchange {
    std::string body;
    int status = -1;
    base::Error error;
  };
  Exchange retryDoReq(const Request& req);
  Exchange doReq(const Request& req);

  // The wait between attempts; std::this_thread::sleep_for unless replaced (tests).
  void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  const std::shared_ptr<ClientOptions>& opts() const { return opts_; }
  const std::shared_ptr<Stat>& stat() const { return stat_; }

 private:
  std::shared_ptr<ClientOptions> opts_;
  std::shared_ptr<Stat> stat_;
  Sleeper sleeper_;
};

// The local checks of the requests ("RequestOpenAPIBodyOrParamInvalid"); success when valid.
base::Error ValidateReq(const LogInfoReq* req);
base::Error ValidateReq(const ListProjectReq* req);
base::Error ValidateReq(const ListLogPoolReq* req);

}  // namespace orva
