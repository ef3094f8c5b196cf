// testing/mockorva/intake.h
//
// The mock service's log intake: POST <any prefix>/PutLogsM?DropIfPoolNotExists=true|false.
// Every request is checked as the service would:
//   - the query holds DropIfPoolNotExists, "true" or "false";
//   - Content-Type application/x-protobuf, X-Orva-Signature-Method hmac-sha1, a non-empty
//     X-Orva-Api-Version, X-Orva-Compress-Type "lz4", "none" or empty (a missing one counts as
//     empty: the HTTP server drops empty headers), a Date in the HTTP form;
//   - Authorization "ORVA <key id>:<signature>" with the HMAC-SHA1 version-2 signature over
//     method, Content-Md5, Content-Type, Date, the x-orva headers (sorted by lower-case name) and
//     the request target, made with the intake's key pair;
//   - with "lz4": one LZ4 frame with 1 MiB blocks (code 6), independent blocks, a content
//     checksum, no content size, no block checksums, no dictionary, nothing after it; it must
//     decode (the checksum is verified);
//   - the (decompressed) body decodes as a LogGroupList.
// A request that fails a check is answered 401 (signature) or 400 with {"ErrorCode",
// "ErrorMessage"} and recorded with its problem. A request that passes gets the next programmed
// answer (see Push), or the default answer (200 with no body unless changed).
//
// Thread safety: every member may be used from any thread, also while the server runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orva.pb.h"

namespace httplib {
class Server;
}

namespace mockorva {

// What the intake answers to a request that passed its checks.
struct IntakeAnswer {
  int status = 200;
  std::string body;  // sent as application/json; empty: an answer with Content-Length 0
  std::chrono::milliseconds delay{0};  // waited before answering

  // 200 with {"DroppedLogs":n}.
  static IntakeAnswer Dropped(int64_t n);
  // `status` with {"ErrorCode":code,"ErrorMessage":message}.
  static IntakeAnswer Error(int status, const std::string& code, const std::string& message);
};

// One request as the intake saw it.
struct IntakeRequest {
  std::string target;                         // path and query as sent
  std::string dropIfPoolNotExists;            // the query value
  std::map<std::string, std::string> header;  // lower-case name -> first value
  std::string body;                           // as received
  std::string problem;                        // "" when every check passed
  orva::LogGroupList batch;                   // decoded (when the checks got that far)
  int answered = 0;                           // status of the answer
};

class Intake {
 public:
  Intake(std::string accessKeyId, std::string accessKeySecret);
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Adds the intake's route to `server`. The intake must outlive the server's use of it.
  void Register(httplib::Server& server);

  // Answers for the next requests that pass the checks, in order.
  void Push(IntakeAnswer answer);
  // The answer once the pushed ones are used up.
  void SetDefault(IntakeAnswer answer);
  // Whether requests are kept for Requests(); counts are kept either way (benchmarks turn it off).
  void SetKeepRequests(bool keep);

  std::vector<IntakeRequest> Requests() const;
  // The problems of the requests that failed a check.
  std::vector<std::string> Problems() const;
  int64_t Received() const;      // requests
  int64_t LogsAccepted() const;  // logs in requests answered 200
  // Waits until `n` requests were received; false on time-out.
  bool WaitForRequests(int64_t n, std::chrono::milliseconds timeout) const;

  // The checks and decoding of one request, without the answer (tests of the intake itself).
  // Returns the problem, "" when none; fills `out`.
  // `headers` are the request's headers in the order received. The batch is decoded into
  // `batch`, or into out->batch when `batch` is null.
  std::string Check(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, IntakeRequest* out,
                    orva::LogGroupList* batch = nullptr) const;

 private:
  const std::string accessKeyId_;
  const std::string accessKeySecret_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<IntakeAnswer> pushed_;
  IntakeAnswer default_;
  bool keep_ = true;
  std::vector<IntakeRequest> requests_;
  std::vector<std::string> problems_;
  int64_t received_ = 0;
  int64_t logsAccepted_ = 0;
};

}  // namespace mockorva
