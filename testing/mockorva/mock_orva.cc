#include "testing/mockorva/mock_orva.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "sdk/orva/json_writer.h"
#include "sdk/orva/sign.h"
#include "sdk/orva/url.h"
#include "testing/mockorva/sized_answer.h"

#if __has_include("testing/mockorva/intake.h")
#include "testing/mockorva/intake.h"
#define ZO_MOCK_HAS_INTAKE 1
#else
#define ZO_MOCK_HAS_INTAKE 0
namespace mockorva {
// A complete type is needed wherever an owning pointer to Intake is destroyed, so this empty class
// stands in when the header is absent.
class Intake {};
}  // namespace mockorva
#endif

namespace mockorva {
namespace {

std::string Quoted(const std::string& s) {
  std::string out;
  orva::AppendJsonString(out, s);
  return out;
}

// The flat error shape of direct requests; EnvelopeBody builds the nested one that carries a
// request id, for requests through the gateway.
std::string ServiceErrorBody(const std::string& code, const std::string& message) {
  return "{\"ErrorCode\":" + Quoted(code) + ",\"ErrorMessage\":" + Quoted(message) + "}";
}

std::string EnvelopeBody(const std::string& requestId, const std::string& code,
                         const std::string& message) {
  return "{\"RequestId\":" + Quoted(requestId) + ",\"Error\":{\"Code\":" + Quoted(code) +
         ",\"Message\":" + Quoted(message) + ",\"Type\":\"Sender\"}}";
}

// Closes the server side of the connections accepted on `localPort`: the one from `remotePort`,
// or every one for 0. The client gets no answer at all on them.
void ShutdownConnections(int localPort, int remotePort) {
  // The process's own descriptor table (Linux) is searched for the sockets. Anything that is not a
  // socket fails getsockname, and the listening socket has no peer and fails getpeername, so both
  // are passed over.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (struct dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // Besides standard input, output and error this skips "." and "..", which atoi turns into 0.
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
    auto* p4 = reinterpret_cast<sockaddr_in*>(&peer);
    // The local port must be the server's. A client in the same process has the server's port as
    // its peer port instead, so its end of the connection is left alone.
    if (ntohs(l4->sin_port) == localPort &&
        (remotePort == 0 || ntohs(p4->sin_port) == remotePort)) {
      // Shut down but not closed: the descriptor still belongs to the server library, which closes
      // it itself. A close here could let the number be reused while a worker still holds it. A
      // worker blocked in a read wakes up and ends.
      shutdown(fd, SHUT_RDWR);
    }
  }
  closedir(dir);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Parses "20240305T010203Z".
bool ParseAmzDate(const std::string& s, orva::SystemTime* out) {
  struct tm tm {};
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return false;
  if (sscanf(s.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
             &tm.tm_min, &tm.tm_sec) != 6) {
    return false;
  }
  // struct tm counts years from 1900 and months from 0: "20240305T010203Z" gives tm_year 124 and
  // tm_mon 2. timegm then reads the fields as UTC, where mktime would shift them by the local time
  // zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *out = std::chrono::system_clock::from_time_t(timegm(&tm));
  return true;
}

// Checks the SigV4 signature of an open-API request; the problem, or "".
std::string CheckSignature(const httplib::Request& req, const Config& config) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (auth.rfind(prefix, 0) != 0) return "missing or foreign Authorization header";
  std::map<std::string, std::string> parts;
  std::stringstream ss(auth.substr(prefix.size()));
  std::string item;
  // Splits "Credential=..., SignedHeaders=..., Signature=..." at the commas. The blanks after a
  // comma must go, or the names would not be found in `parts`.
  while (std::getline(ss, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    // Only the first '=' separates name and value, so a value may itself contain one. An item
    // without '=' is ignored.
    size_t eq = item.find('=');
    if (eq != std::string::npos) parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // A missing part reads as an empty string here and below, so it fails the check that uses it:
  // without Credential the scope has no five pieces.
  std::string credential = parts["Credential"];
  std::vector<std::string> scope;
  std::stringstream cs(credential);
  while (std::getline(cs, item, '/')) scope.push_back(item);
  // The five pieces are key id, date, region, service and the fixed ending, as in
  // "ID/20240305/inner/orva/aws4_request".
  if (scope.size() != 5) return "malformed Credential";
  if (scope[0] != config.accessKeyId) return "unknown access key id";
  if (scope[2] != "inner" || scope[3] != "orva" || scope[4] != "aws4_request") {
    return "wrong credential scope";
  }
  orva::SystemTime when;
  if (!ParseAmzDate(req.get_header_value("X-Amz-Date"), &when)) return "bad X-Amz-Date";
  // The day in the scope must be the day of X-Amz-Date, since the signing key is derived from the
  // date. The header's age is not compared with the clock.
  if (orva::sigv4::amzDate(when).substr(0, 8) != scope[1]) return "scope date mismatch";

  orva::sigv4::Input in;
  in.method = req.method;
  // The target as sent is used, not the decoded path, because decoding could change the bytes that
  // were signed. Without a '?' q is npos and substr takes the whole target.
  std::string target = req.target;
  size_t q = target.find('?');
  in.canonicalUri = orva::sigv4::canonicalUri(target.substr(0, q), false);
  in.canonicalQuery =
      q == std::string::npos ? "" : orva::sigv4::canonicalQuery(target.substr(q + 1));
  std::stringstream hs(parts["SignedHeaders"]);
  // Only the headers the client lists take part, with repeated values kept in order. The names are
  // used as written in SignedHeaders, so the check below finds "host" but not "Host".
  while (std::getline(hs, item, ';')) {
    if (!req.has_header(item)) return "signed header " + item + " missing";
    for (size_t i = 0; i < req.get_header_value_count(item); ++i) {
      in.headers[item].push_back(req.get_header_value(item, i));
    }
  }
  if (in.headers.count("host") == 0 || in.headers.count("x-amz-date") == 0) {
    return "host and x-amz-date must be signed";
  }
  // The body enters the signature only when Content-MD5 is present; otherwise the hash of no bytes
  // is used. A client must follow the same rule, or its signature will not match.
  bool signBody = !req.get_header_value("Content-MD5").empty();
  in.payloadHash = orva::sigv4::sha256Hex(signBody ? req.body : "");
  std::string sts =
      orva::sigv4::stringToSign(orva::sigv4::canonicalRequest(in), when, "inner", "orva");
  std::string want = orva::sigv4::signature(config.accessKeySecret, sts, when, "inner", "orva");
  if (parts["Signature"] != want) return "signature does not match";
  return {};
}

// Reads an integer member of a request body; `fallback` when absent or not a number.
int64_t BodyInt(simdjson::dom::element& body, const char* key, int64_t fallback) {
  // A missing key carries its error through get_int64, so absence, a string and a fraction such as
  // 1.5 all end at the fallback without a separate test.
  int64_t v;
  if (body[key].get_int64().get(v) == simdjson::SUCCESS) return v;
  return fallback;
}
std::string BodyString(simdjson::dom::element& body, const char* key) {
  std::string_view v;
  if (body[key].get_string().get(v) == simdjson::SUCCESS) return std::string(v);
  return {};
}

// Projects and pools all report this one creation and update time, so list answers do not change
// from run to run.
const char* kStamp = "2024-01-01T00:00:00+0800";

}  // namespace

Fault Fault::ServiceError(int status, const std::string& code, const std::string& message) {
  return Raw(status, ServiceErrorBody(code, message));
}
// The request id is the one given here, not the one of the request that gets the answer, so a test
// can make the two differ. Handle's own errors echo the request's id.
Fault Fault::GatewayError(int status, const std::string& requestId, const std::string& code,
                          const std::string& message) {
  return Raw(status, EnvelopeBody(requestId, code, message));
}
Fault Fault::Html(int status) {
  return Raw(status,
             "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
             "</body></html>",
             "text/html");
}
// Handle sends an explicit Content-Length of 0 for an empty body.
Fault Fault::Empty(int status) { return Raw(status, ""); }
Fault Fault::Raw(int status, std::string body, std::string contentType) {
  Fault f;
  f.kind = Kind::kAnswer;
  f.status = status;
  f.body = std::move(body);
  f.contentType = std::move(contentType);
  return f;
}
// Takes effect only after the normal answer has been built, so the request must first pass the
// signature check and name existing data. The same holds for DelayBody and Sized.
Fault Fault::Truncated() {
  Fault f;
  f.kind = Kind::kTruncated;
  return f;
}
// Holds back the whole answer; the request is then handled as usual and may still end in an error.
Fault Fault::DelayHeaders(std::chrono::milliseconds d) {
  Fault f;
  f.kind = Kind::kDelayHeaders;
  f.delay = d;
  return f;
}
Fault Fault::DelayBody(std::chrono::milliseconds d) {
  Fault f;
  f.kind = Kind::kDelayBody;
  f.delay = d;
  return f;
}
Fault Fault::Close() {
  Fault f;
  f.kind = Kind::kClose;
  return f;
}
// `declareLength` chooses between a Content-Length header and chunked transfer for the same bytes.
Fault Fault::Sized(size_t bytes, bool declareLength) {
  Fault f;
  f.kind = Kind::kSized;
  f.bytes = bytes;
  f.declareLength = declareLength;
  return f;
}

namespace {

// The server's connection workers. Each serves one connection at a time, for as long as the
// client keeps it alive, so there are enough for clients that keep several connections idle.
// Every accepted connection is handed to enqueue(): that is where they are counted.
class CountingPool : public httplib::ThreadPool {
 public:
  // The counters are shared, not borrowed, so a task that is still finishing can update them
  // whatever becomes of the pool or the MockOrva.
  CountingPool(size_t threads, std::shared_ptr<MockOrva::Counters> counters)
      : httplib::ThreadPool(threads), counters_(std::move(counters)) {}
  // One task serves one accepted connection until it is closed.
  void enqueue(std::function<void()> fn) override {
    // Counted when queued, not when a worker picks it up: `open` includes connections still
    // waiting for a free worker. `accepted` only grows.
    counters_->accepted.fetch_add(1, std::memory_order_relaxed);
    counters_->open.fetch_add(1, std::memory_order_relaxed);
    httplib::ThreadPool::enqueue([fn = std::move(fn), counters = counters_] {
      fn();
      counters->open.fetch_sub(1, std::memory_order_relaxed);
    });
  }

 private:
  std::shared_ptr<MockOrva::Counters> counters_;
};
// With 32 connections held open, the next one is accepted but gets no answer until one of them
// closes.
constexpr size_t kConnectionWorkers = 32;

// The certificate file alone decides between HTTP and HTTPS. Unusable files show up as an invalid
// server, which Start reports.
std::unique_ptr<httplib::Server> NewServer(const Config& config) {
  if (config.tlsCertFile.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(config.tlsCertFile.c_str(),
                                              config.tlsKeyFile.c_str());
}

}  // namespace

// NewServer reads config_, so config_ must be declared before server_ in the class: members are
// initialised in declaration order, whatever the order written here.
MockOrva::MockOrva(Config config)
    : config_(std::move(config)),
      server_(NewServer(config_)),
      counters_(std::make_shared<Counters>()) {
  // The server library calls this when it begins to listen and takes ownership of the pool it
  // returns.
  server_->new_task_queue = [counters = counters_] {
    return new CountingPool(kConnectionWorkers, counters);
  };
#if ZO_MOCK_HAS_INTAKE
  intake_ = std::make_unique<Intake>(config_.accessKeyId, config_.accessKeySecret);
  // The intake's route must be added before the catch-all routes of Start. The library uses the
  // first route that matches, so in the other order PutLogs requests would land in Handle.
  intake_->Register(*server_);
#endif
}

// The listening thread uses the members, and destroying a joinable std::thread ends the process,
// so it is joined first.
MockOrva::~MockOrva() { Stop(); }

std::string MockOrva::DirectEndpoint() const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}
// Both endpoints lead to the same port and the same Handle, which tells gateway requests by their
// Action query parameter, not by the host name. The port is known only after Start.
std::string MockOrva::GatewayEndpoint() const {
  return std::string(tls() ? "https" : "http") + "://orva-api.localhost:" + std::to_string(port_);
}

int64_t MockOrva::MaxSearchesInFlight() const {
  return counters_->maxSearches.load(std::memory_order_relaxed);
}

void MockOrva::ResetMaxSearchesInFlight() {
  // Restarts from the searches running now, not from zero: with two still in flight the new
  // maximum begins at 2.
  counters_->maxSearches.store(counters_->searches.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
}

int64_t MockOrva::AnswersCutShort() const {
  return counters_->cutShort.load(std::memory_order_relaxed);
}

ConnectionStats MockOrva::Stats() const {
  ConnectionStats stats;
  stats.connections = counters_->accepted.load(std::memory_order_relaxed);
  stats.open = counters_->open.load(std::memory_order_relaxed);
  if (tls()) {
    // The cast holds only if tls() is true exactly when NewServer has built an SSLServer; the two
    // conditions must stay in step.
    SSL_CTX* ctx = static_cast<const httplib::SSLServer&>(*server_).ssl_context();
    stats.tlsResumed = SSL_CTX_sess_hits(ctx);
    // OpenSSL's count of good handshakes includes the resumed ones: 10 good with 4 hits means 6
    // full handshakes.
    stats.tlsFullHandshakes = SSL_CTX_sess_accept_good(ctx) - stats.tlsResumed;
  }
  return stats;
}

// On an error no thread has been started, so a later Stop has nothing to do.
base::Error MockOrva::Start(int port) {
  if (!server_->is_valid()) {
    return base::MakeError("cannot serve TLS with " + config_.tlsCertFile + " and " +
                           config_.tlsKeyFile);
  }
  std::string text;
  if (!config_.dataFile.empty()) {
    std::ifstream in(config_.dataFile, std::ios::binary);
    if (!in) return base::MakeError("cannot read data file " + config_.dataFile);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  } else {
    // A data file wins over inline JSON, and the built-in sample is used when neither is given.
    text = config_.dataJson.empty() ? SampleData() : config_.dataJson;
  }
  // Handle reads projects_ without taking mu_, so loading has to be finished before the first
  // request can arrive.
  RETURN_IF_ERROR(LoadData(text));

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  server_->Put(".*", handler);
  // Longer than a client's usual idle limit (30 s), as services have it: the client closes.
  server_->set_keep_alive_timeout(60);
  server_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without this the body waits for the
  // client's delayed acknowledgement (40 ms on every HTTPS answer).
  server_->set_tcp_nodelay(true);
  // Binding happens in the caller's thread, so a port already in use is returned as an error and
  // port_ is set before anyone asks for an endpoint.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return base::MakeError("cannot bind 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return base::MakeError("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Wait until the accept loop runs.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    // Waits at most 500 times 2 ms, about a second. The library's stop() acts only on a running
    // server, so a Stop right after Start depends on this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

void MockOrva::Stop() {
  // False after a failed Start or an earlier Stop, so Stop may be called repeatedly. The order
  // inside matters: first no new connections, then the existing ones are shut down, then the join
  // can finish.
  if (thread_.joinable()) {
    server_->stop();
    // The server's workers wait on kept-alive connections until they close or time out; closing
    // them lets the server end at once even while clients hold their connections.
    ShutdownConnections(port_, 0);
    thread_.join();
  }
}

// An empty action matches whatever request comes next. Faults wait in the order pushed, and each
// is used once.
void MockOrva::Push(const std::string& action, Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.emplace_back(action, std::move(fault));
}

std::vector<SeenRequest> MockOrva::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

void MockOrva::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  seen_.clear();
}

base::Error MockOrva::LoadData(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(text).get(root); err != simdjson::SUCCESS) {
    return base::MakeError(std::string("bad data: ") + simdjson::error_message(err));
  }
  double now = static_cast<double>(std::time(nullptr));
  simdjson::dom::array projects;
  if (root["Projects"].get_array().get(projects) != simdjson::SUCCESS) {
    return base::MakeError("bad data: no \"Projects\" list");
  }
  // The old data are dropped only once the text has parsed and holds a project list. An error in a
  // later entry leaves the projects before it loaded.
  projects_.clear();
  for (simdjson::dom::element p : projects) {
    Project project;
    std::string_view sv;
    if (p["ProjectName"].get_string().get(sv) != simdjson::SUCCESS) {
      return base::MakeError("bad data: a project without \"ProjectName\"");
    }
    project.name = std::string(sv);
    if (p["Description"].get_string().get(sv) == simdjson::SUCCESS) project.description = sv;
    simdjson::dom::array pools;
    if (p["LogPools"].get_array().get(pools) == simdjson::SUCCESS) {
      for (simdjson::dom::element l : pools) {
        Pool pool;
        if (l["LogPoolName"].get_string().get(sv) != simdjson::SUCCESS) {
          return base::MakeError("bad data: a log pool without \"LogPoolName\"");
        }
        pool.name = std::string(sv);
        simdjson::dom::array logs;
        if (l["Logs"].get_array().get(logs) == simdjson::SUCCESS) {
          for (simdjson::dom::element log : logs) {
            double raw = NAN;
            bool hasTime = log["__time__"].get_double().get(raw) == simdjson::SUCCESS;
            std::string json = simdjson::to_string(log);
            double t = hasTime ? raw : NAN;
            simdjson::dom::object obj;
            // A positive __time__ is absolute, in seconds; zero or a negative one counts from the
            // moment of loading. With now = 1700000000, -3000 becomes 1699997000.
            if (hasTime && raw <= 0 && log.get_object().get(obj) == simdjson::SUCCESS) {
              // A relative time: made absolute, in the record as well.
              t = raw + now;
              // Parsed simdjson elements cannot be changed, so the record is written anew with its
              // fields in their old order. Keys come out of the parser unescaped and must be
              // quoted again.
              std::string rebuilt = "{";
              for (auto field : obj) {
                if (rebuilt.size() > 1) rebuilt += ',';
                rebuilt += Quoted(std::string(field.key));
                rebuilt += ':';
                rebuilt += field.key == "__time__" ? std::to_string(static_cast<int64_t>(t))
                                                   : simdjson::to_string(field.value);
              }
              json = rebuilt + "}";
            }
            // A record without a numeric __time__ keeps NaN as its time, which GetLogs takes as
            // lying in any range.
            pool.logs.emplace_back(t, std::move(json));
          }
        }
        project.pools.push_back(std::move(pool));
      }
    }
    projects_.push_back(std::move(project));
  }
  return {};
}

void MockOrva::Handle(const httplib::Request& req, httplib::Response& res) {
  SeenRequest seen;
  seen.method = req.method;
  seen.target = req.target;
  // emplace does not overwrite, so of a repeated header the first value is kept.
  for (const auto& [k, v] : req.headers) seen.header.emplace(Lower(k), v);
  seen.body = req.body;
  seen.remotePort = req.remote_port;
  if (req.has_param("Action")) {
    seen.gateway = true;
    seen.action = req.get_param_value("Action");
  } else {
    std::string path = req.path;
    // "/any/prefix/GetLogs" gives "GetLogs". Without a slash rfind returns npos, and npos + 1
    // wraps to 0, which keeps the whole path.
    seen.action = path.substr(path.rfind('/') + 1);
  }
  // Checked now so that the recorded request shows the result, but answered with 401 only further
  // down: a programmed answer or close also reaches requests with a bad signature.
  seen.problem = CheckSignature(req, config_);
  seen.signatureOk = seen.problem.empty();
  // A search is in flight until its answer is ready.
  struct InFlight {
    Counters* c;
    explicit InFlight(Counters* counters) : c(counters) {
      if (c == nullptr) return;
      const int64_t now = c->searches.fetch_add(1, std::memory_order_relaxed) + 1;
      int64_t most = c->maxSearches.load(std::memory_order_relaxed);
      // Raises the maximum without a lock. When another thread changes it first, the failed
      // exchange reloads `most`, and the loop ends once the recorded value is at least `now`.
      while (now > most && !c->maxSearches.compare_exchange_weak(most, now)) {
      }
    }
    // The destructor covers all the returns of Handle. Bodies produced by a content provider are
    // sent after Handle has returned and no longer count as in flight.
    ~InFlight() {
      if (c != nullptr) c->searches.fetch_sub(1, std::memory_order_relaxed);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
  } inFlight(seen.action == "GetLogs" ? counters_.get() : nullptr);
  std::string requestId = req.get_header_value("X-ZAV-REQUEST-ID");

  std::optional<Fault> fault;
  {
    // One lock covers recording and picking the fault, so concurrent requests use up faults in the
    // order in which they appear in Requests().
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(seen);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->first.empty() || it->first == seen.action) {
        fault = std::move(it->second);
        faults_.erase(it);
        break;
      }
    }
  }

  auto fail = [&](int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(
        seen.gateway ? EnvelopeBody(requestId, code, message) : ServiceErrorBody(code, message),
        "application/json");
  };

  if (fault && fault->kind == Fault::Kind::kClose) {
    // The remote port singles out this one connection. The status set next never reaches the
    // client; it only completes the response object.
    ShutdownConnections(req.local_port, req.remote_port);
    res.status = 500;
    return;
  }
  if (fault && fault->kind == Fault::Kind::kAnswer) {
    res.status = fault->status;
    if (!fault->body.empty()) {
      res.set_content(fault->body, fault->contentType);
    } else {
      res.set_header("Content-Length", "0");
    }
    return;
  }
  if (fault && fault->kind == Fault::Kind::kDelayHeaders) {
    std::this_thread::sleep_for(fault->delay);
  }

  // The normal answer.
  std::string answer;
  int status = 200;
  if (!seen.signatureOk) {
    fail(401, "SignatureNotMatch", "signature check failed: " + seen.problem);
    return;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  // Required for every action, also for those that read nothing from the body: an empty body is
  // answered 400.
  if (parser.parse(req.body).get(body) != simdjson::SUCCESS || !body.is_object()) {
    fail(400, "InvalidParameter", "request body is not a JSON object");
    return;
  }
  auto findProject = [&](const std::string& name) -> const Project* {
    // The pointer returned stays valid because projects_ does not change while requests are
    // served.
    for (const auto& p : projects_) {
      if (p.name == name) return &p;
    }
    return nullptr;
  };
  if (seen.action == "GetUserStatus") {
    answer = R"({"UserId":"mock-user","UserStatus":1})";
  } else if (seen.action == "ListProjects") {
    int64_t page = BodyInt(body, "Page", 0), size = BodyInt(body, "Size", 0);
    std::string filter = BodyString(body, "ProjectName");
    std::vector<const Project*> match;
    for (const auto& p : projects_) {
      // The filter matches any part of the name and is case-sensitive.
      if (filter.empty() || p.name.find(filter) != std::string::npos) match.push_back(&p);
    }
    // Pages count from 1, and page 0 is treated as page 1; a Size of 0 or less lists everything.
    // With 5 matches, Page 2 and Size 2 give the range 2 to 4.
    size_t from = size > 0 ? static_cast<size_t>(std::max<int64_t>(page - 1, 0) * size) : 0;
    // Past the end `to` is smaller than `from`: Page 9 of Size 2 with 5 matches gives 16 and 5.
    // The loop then adds nothing, and Count must be set to 0 because the unsigned difference would
    // wrap.
    size_t to = size > 0 ? std::min(match.size(), from + static_cast<size_t>(size)) : match.size();
    std::string list;
    for (size_t i = from; i < to; ++i) {
      const Project& p = *match[i];
      if (!list.empty()) list += ',';
      list += "{\"ProjectName\":" + Quoted(p.name) +
              ",\"IamProjectId\":0,\"IamProjectName\":\"\",\"Region\":\"inner\",\"CreateTime\":\"" +
              kStamp + "\",\"UpdateTime\":\"" + kStamp +
              "\",\"Description\":" + Quoted(p.description) +
              ",\"Tags\":null,\"LogPoolNum\":" + std::to_string(p.pools.size()) +
              ",\"Status\":\"Normal\"}";
    }
    answer = "{\"Total\":" + std::to_string(match.size()) +
             ",\"Count\":" + std::to_string(to > from ? to - from : 0) + ",\"Projects\":[" + list +
             "]}";
  } else if (seen.action == "ListLogPools") {
    std::string name = BodyString(body, "ProjectName");
    const Project* p = findProject(name);
    if (p == nullptr) {
      fail(404, "ProjectNotExist", "project " + name + " does not exist");
      return;
    }
    std::string list;
    for (const auto& pool : p->pools) {
      if (!list.empty()) list += ',';
      list += "{\"ProjectName\":" + Quoted(p->name) + ",\"LogPoolName\":" + Quoted(pool.name) +
              ",\"Tags\":null,\"Partitions\":1,\"RetentionDays\":30,\"LogPoolId\":" +
              Quoted(p->name + "/" + pool.name) + ",\"Description\":\"\",\"CreateTime\":\"" +
              kStamp + "\",\"UpdateTime\":\"" + kStamp +
              "\",\"WebTracking\":false,\"Scene\":\"\",\"Config\":null}";
    }
    // There is no paging here, so Total and Count are both the number of pools.
    answer = "{\"ProjectName\":" + Quoted(p->name) +
             ",\"Total\":" + std::to_string(p->pools.size()) +
             ",\"Count\":" + std::to_string(p->pools.size()) + ",\"LogPools\":[" + list + "]}";
  } else if (seen.action == "GetLogs") {
    std::string project = BodyString(body, "ProjectName");
    std::string poolName = BodyString(body, "LogPoolName");
    const Project* p = findProject(project);
    if (p == nullptr) {
      fail(404, "ProjectNotExist", "project " + project + " does not exist");
      return;
    }
    const Pool* pool = nullptr;
    for (const auto& l : p->pools) {
      if (l.name == poolName) pool = &l;
    }
    if (pool == nullptr) {
      fail(404, "LogPoolNotExist", "log pool " + poolName + " does not exist");
      return;
    }
    // From and To arrive in milliseconds, log times are in seconds.
    double from = static_cast<double>(BodyInt(body, "From", 0)) / 1000.0;
    double to = static_cast<double>(BodyInt(body, "To", 0)) / 1000.0;
    std::string logs;
    int64_t count = 0;
    for (const auto& [t, json] : pool->logs) {
      // The start is rounded down to a whole second and both ends are included: From 1500 and To
      // 2500 select the logs at 1 and 2 but not at 3.
      if (!std::isnan(t) && (t < std::floor(from) || t > to)) continue;
      if (!logs.empty()) logs += ',';
      logs += json;
      ++count;
    }
    // The query is only searched for a '|' to set HasSql. It does not filter: all logs in the time
    // range are returned.
    bool hasSql = BodyString(body, "Query").find('|') != std::string::npos;
    answer = "{\"Total\":" + std::to_string(count) + ",\"Count\":" + std::to_string(count) +
             ",\"HasSql\":" + (hasSql ? "true" : "false") + ",\"Logs\":[" + logs +
             "],\"Keys\":null,\"Histogram\":null,\"KeyValues\":null,\"Aggregations\":null}";
  } else {
    fail(404, "InvalidAction", "unknown action " + seen.action);
    return;
  }

  res.status = status;
  // This replaces an answer that was already built, so a request for an unknown project still gets
  // its 404 and uses up the fault.
  if (fault && fault->kind == Fault::Kind::kSized) {
    // Produced piece by piece; a piece the client no longer takes ends the answer. The type's
    // parameter keeps the server library from compressing it: the bytes sent are the answer's.
    auto sized = std::make_shared<SizedAnswer>(fault->bytes);
    auto counters = counters_;
    auto piece = [sized, counters](size_t offset, httplib::DataSink& sink) {
      std::string bytes;
      sized->Write(offset, 64 * 1024, bytes);
      // A failed write means the client is gone. It is counted for AnswersCutShort, and returning
      // false makes the library give up the connection.
      if (!sink.write(bytes.data(), bytes.size())) {
        counters->cutShort.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      return true;
    };
    const char* type = "application/json; charset=utf-8";
    if (fault->declareLength) {
      res.set_content_provider(
          sized->size(), type,
          [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    } else {
      res.set_chunked_content_provider(type,
                                       [piece, sized](size_t offset, httplib::DataSink& sink) {
                                         // Without a declared length the library keeps asking for
                                         // more until done() is called. With one it stops by
                                         // itself when the length is reached.
                                         if (offset >= sized->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return piece(offset, sink);
                                       });
    }
    return;
  }
  if (fault && fault->kind == Fault::Kind::kTruncated) {
    auto text = std::make_shared<std::string>(answer);
    // Announces 64 bytes more than will be sent: a 200-byte answer claims 264, so the client sees
    // the body end early.
    res.set_content_provider(text->size() + 64, "application/json",
                             [text](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(text->data(), text->size());
                               return false;  // the rest never comes: the connection closes
                             });
    return;
  }
  if (fault && fault->kind == Fault::Kind::kDelayBody) {
    auto text = std::make_shared<std::string>(answer);
    auto delay = fault->delay;
    res.set_content_provider(text->size(), "application/json",
                             [text, delay](size_t offset, size_t, httplib::DataSink& sink) {
                               // Of 101 bytes the first call sends 50; the second starts at offset
                               // 50, sleeps and sends the other 51. The answer needs at least 2
                               // bytes, or the offset would stay 0; the JSON objects built above
                               // are longer.
                               size_t half = text->size() / 2;
                               if (offset == 0) {
                                 sink.write(text->data(), half);
                                 return true;
                               }
                               std::this_thread::sleep_for(delay);
                               sink.write(text->data() + offset, text->size() - offset);
                               return true;
                             });
    return;
  }
  res.set_content(answer, "application/json");
}

const std::string& MockOrva::SampleData() {
  // Built once on first use and never destroyed, so the reference stays valid even during program
  // exit. The times are relative and lie within the hour before loading; they are fixed then and
  // grow older while the server runs.
  static const std::string* data = new std::string(R"json({"Projects":[
 {"ProjectName":"demo-project","Description":"sample project of the mock service","LogPools":[
  {"LogPoolName":"app-logs","Logs":[
   {"__time__":-3000,"level":"INFO","service":"api","message":"request served","status":200,"latency":12.5},
   {"__time__":-2700,"level":"WARN","service":"api","message":"slow request","status":200,"latency":830.1},
   {"__time__":-2400,"level":"ERROR","service":"db","message":"connection reset","status":500,"latency":0},
   {"__time__":-2100,"level":"INFO","service":"api","message":"request served","status":200,"latency":9.75},
   {"__time__":-1800,"level":"INFO","service":"web","message":"page rendered","status":200,"latency":41},
   {"__time__":-1500,"level":"ERROR","service":"api","message":"upstream timeout","status":504,"latency":10000},
   {"__time__":-1200,"level":"INFO","service":"web","message":"page rendered","status":200,"latency":37},
   {"__time__":-900,"level":"WARN","service":"db","message":"replica lag","status":200,"latency":120},
   {"__time__":-600,"level":"INFO","service":"api","message":"request served","status":201,"latency":15.25},
   {"__time__":-300,"level":"INFO","service":"web","message":"page rendered","status":200,"latency":35},
   {"__time__":-60,"level":"ERROR","service":"web","message":"template error <b>&amp;</b>","status":500,"latency":3}
  ]},
  {"LogPoolName":"access-logs","Logs":[
   {"__time__":-3300,"method":"GET","path":"/","status":"200","bytes":5120,"client":"10.1.2.3"},
   {"__time__":-2200,"method":"POST","path":"/login","status":"302","bytes":0,"client":"10.1.2.4"},
   {"__time__":-1100,"method":"GET","path":"/dashboard","status":"200","bytes":20480,"client":"10.1.2.3"},
   {"__time__":-100,"method":"GET","path":"/missing","status":"404","bytes":312,"client":"10.1.2.9"}
  ]}
 ]},
 {"ProjectName":"ops-project","Description":"operations","LogPools":[
  {"LogPoolName":"audit","Logs":[
   {"__time__":-1000,"user":"alice","action":"login","ok":true},
   {"__time__":-500,"user":"bob","action":"delete","ok":false,"tags":{"b":2,"a":[1,"z"]}}
  ]}
 ]}
]})json");
  return *data;
}

}  // namespace mockorva
