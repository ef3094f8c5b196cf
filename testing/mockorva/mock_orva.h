// testing/mockorva/mock_orva.h
//
// MockOrva: a stand-in for the Orva log service, a real HTTP server on 127.0.0.1 that the tests
// and the demo start themselves. It never listens on, or talks to, any other address.
//
// It serves the open API in both URL styles:
//   direct   POST <prefix>/GetLogs, /ListProjects, /ListLogPools, /GetUserStatus
//   gateway  POST <prefix>?Action=GetLogs&Version=2020-07-31 (any action above)
// For the gateway style the client needs a host name that contains "api": use
// GatewayEndpoint(), "http://orva-api.localhost:PORT", which libcurl resolves to the loopback
// address by itself (every "*.localhost" name), without DNS or a hosts file.
//
// HTTPS: with Config::tlsCertFile and tlsKeyFile set (testing/mockorva/test_pki.h makes a pair
// and the CA a client must trust) the mock speaks TLS only and both endpoints are https://.
// Stats() counts the TCP connections the mock accepted, those still open and, over TLS, the
// full handshakes and the resumed ones, so that tests can see connection reuse, closing and
// session resumption. (A connection counts as closed once the mock has seen the client close
// it: a short while after the client did.)
//
// Every open-API request must carry a valid AWS SigV4 signature (region "inner", service "orva")
// made with the configured key pair; the body is covered when "Content-MD5" is set, the empty
// payload otherwise. A bad signature is answered 401 with {"ErrorCode":"SignatureNotMatch",...}
// (direct) or the gateway envelope {"RequestId":..,"Error":{"Code":..,"Message":..}} (gateway).
//
// Data: projects, log pools and logs, from a JSON file or the built-in sample (SampleData()):
//   {"Projects":[{"ProjectName":"p","Description":"..","LogPools":[
//       {"LogPoolName":"l","Logs":[{"__time__":1700000000,"level":"INFO",...}, ...]}]}]}
// GetLogs answers the pool's logs whose "__time__" (seconds) lies in [From, To] (milliseconds
// in the request); logs without "__time__" always match. A "__time__" of 0 or less is relative
// to the start of the mock (-60: a minute before), so the sample always has recent logs. The
// query text is not interpreted.
//
// Faults: Push(action, Fault) queues a programmed answer for the next request of `action` (or of
// any action for ""), used once. See Fault for the kinds.
//
// Answer sizes: Fault::Sized(n) answers a search with a valid answer of exactly n bytes
// (testing/mockorva/sized_answer.h), sent as it is produced, with or without a Content-Length,
// never compressed; AnswersCutShort() counts those whose client closed the connection before
// the whole answer was sent. MaxSearchesInFlight() is the most GetLogs requests the mock was
// answering at once (a Fault::DelayHeaders delay included).
//
// The log intake (POST .../PutLogsM, testing/mockorva/intake.h) is registered as well when it is
// part of the build; intake() gives access to it.
//
// Thread safety: every member may be used from any thread while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mockorva {

class Intake;

struct Fault {
  enum class Kind {
    kAnswer,        // status, content type and body as given (service errors, HTML, empty body)
    kTruncated,     // 200 with a Content-Length larger than the body sent, then the close
    kDelayHeaders,  // wait `delay`, then the normal answer
    kDelayBody,     // headers and half the normal body, wait `delay`, then the rest
    kClose,         // the connection is closed without any answer
    kSized,         // 200 with a valid search answer of exactly `bytes` bytes
  };
  Kind kind = Kind::kAnswer;
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::chrono::milliseconds delay{0};
  size_t bytes = 0;           // kSized: the answer's size
  bool declareLength = true;  // kSized: with a Content-Length (else chunked)

  // `status` with {"ErrorCode":code,"ErrorMessage":message}.
  static Fault ServiceError(int status, const std::string& code, const std::string& message);
  // `status` with the gateway envelope {"RequestId":id,"Error":{"Code","Message","Type"}}.
  static Fault GatewayError(int status, const std::string& requestId, const std::string& code,
                            const std::string& message);
  static Fault Html(int status);
  static Fault Empty(int status);
  static Fault Raw(int status, std::string body, std::string contentType = "application/json");
  static Fault Truncated();
  static Fault DelayHeaders(std::chrono::milliseconds d);
  static Fault DelayBody(std::chrono::milliseconds d);
  static Fault Close();
  // The answer is sent in pieces as it is produced, announced by a Content-Length when
  // `declareLength`, else in chunks of unknown total.
  static Fault Sized(size_t bytes, bool declareLength = true);
};

// One open-API request as the mock saw it.
struct SeenRequest {
  std::string method;
  std::string target;                         // path and query as sent
  std::string action;                         // "GetLogs", ...
  bool gateway = false;                       // the action came as a query parameter
  std::map<std::string, std::string> header;  // lower-case name -> first value
  std::string body;
  int remotePort = 0;  // the client's port: equal ports mean a reused connection
  bool signatureOk = false;
  std::string problem;  // why the signature was refused, "" when it was accepted
};

struct Config {
  std::string accessKeyId = "mock-access-key-id";
  std::string accessKeySecret = "mock-access-key-secret";
  std::string dataFile;  // read when set
  std::string dataJson;  // used when dataFile is empty; empty too: SampleData()
  // PEM files of the server's certificate and key: both set, the mock serves HTTPS only.
  std::string tlsCertFile;
  std::string tlsKeyFile;
};

// What the mock accepted since it started.
struct ConnectionStats {
  int64_t connections = 0;        // TCP connections
  int64_t open = 0;               // of those, the ones not closed yet
  int64_t tlsFullHandshakes = 0;  // TLS handshakes that made a new session
  int64_t tlsResumed = 0;         // TLS handshakes that resumed an earlier session
};

class MockOrva {
 public:
  struct Counters {
    std::atomic<int64_t> accepted{0};
    std::atomic<int64_t> open{0};
    std::atomic<int64_t> searches{0};     // GetLogs requests being answered
    std::atomic<int64_t> maxSearches{0};  // the most of them at once
    std::atomic<int64_t> cutShort{0};     // sized answers the client stopped reading
  };

  explicit MockOrva(Config config = {});
  MockOrva(const MockOrva&) = delete;
  MockOrva& operator=(const MockOrva&) = delete;
  ~MockOrva();  // Stop()

  // Loads the data and starts serving on 127.0.0.1:port (0: a free port).
  base::Error Start(int port = 0);
  void Stop();
  int port() const { return port_; }

  // "http://127.0.0.1:PORT" ("https://" when serving TLS)
  std::string DirectEndpoint() const;
  // "http://orva-api.localhost:PORT" ("https://" when serving TLS)
  std::string GatewayEndpoint() const;
  bool tls() const { return !config_.tlsCertFile.empty(); }

  ConnectionStats Stats() const;

  // The most GetLogs requests in flight at once (from their arrival until their answer is
  // ready to send) since the start or the last ResetMaxSearchesInFlight().
  int64_t MaxSearchesInFlight() const;
  void ResetMaxSearchesInFlight();
  // Sized answers (Fault::Sized) whose connection the client closed before all was sent. Seen
  // when a write fails: a moment after the client closed.
  int64_t AnswersCutShort() const;

  void Push(const std::string& action, Fault fault);
  std::vector<SeenRequest> Requests() const;
  void ClearRequests();

  // The server, to register more handlers before Start() (they take precedence).
  httplib::Server& server() { return *server_; }
  // The log intake, or null when it is not part of the build.
  Intake* intake() { return intake_.get(); }

  // The built-in sample data (JSON text).
  static const std::string& SampleData();

 private:
  struct Pool {
    std::string name;
    std::vector<std::pair<double, std::string>> logs;  // (__time__ or NaN, JSON text)
  };
  struct Project {
    std::string name;
    std::string description;
    std::vector<Pool> pools;
  };

  base::Error LoadData(const std::string& text);
  void Handle(const httplib::Request& req, httplib::Response& res);

  const Config config_;
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<Counters> counters_;  // shared with the server's task queues
  std::unique_ptr<Intake> intake_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::vector<Project> projects_;                     // read-only once started
  std::deque<std::pair<std::string, Fault>> faults_;  // guarded by mu_
  std::vector<SeenRequest> seen_;                     // guarded by mu_
};

}  // namespace mockorva
