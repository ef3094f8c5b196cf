#include "sdk/orva/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "base/buffer_pool.h"
#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/ca_roots.h"
#include "sdk/orva/url.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A libcurl failure as an error value: "Post \"URL\": <libcurl's text>", the form the library's
// transport errors take everywhere.
base::Error CurlError(std::string_view method, std::string_view url, CURLcode code,
                      const char* detail) {
  std::string verb(method);
  for (size_t i = 1; i < verb.size(); ++i) {
    if (verb[i] >= 'A' && verb[i] <= 'Z') verb[i] = static_cast<char>(verb[i] - 'A' + 'a');
  }
  std::string text = verb + " \"" + std::string(url) + "\": ";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return apierr::Plain(text);
}

// A new TLS connection trusts the host's CA certificates (sdk/orva/ca_roots.h), loaded once
// per process and shared by every connection. Without any, the connection fails with the
// search's error (kept in `failure`, a base::Error*), never unverified.
CURLcode UseSystemCaRoots(CURL*, void* sslCtx, void* failure) {
  const auto& roots = SystemCaRoots();
  if (!roots.ok()) {
    *static_cast<base::Error*>(failure) = roots.error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  (*roots)->ApplyTo(sslCtx);
  return CURLE_OK;
}

struct Exchange {
  Response* resp;
  CURL* handle = nullptr;
  bool headersDone = false;
  int lastStatus = 0;
  // The request's limit on the body (0: none); the answer's declared length (-1: none) and
  // whether it came encoded (its length then is not the body's); whether the limit was passed.
  int64_t limit = 0;
  long long declaredLength = -1;
  bool encoded = false;
  bool overLimit = false;
  // What was sent: requests so far (redirects included), the redirect count at the last one,
  // whether the request may be sent again unasked, and whether libcurl was stopped doing so.
  int sent = 0;
  long redirectsAtLastSend = 0;
  bool replayable = false;
  bool resendStopped = false;
};

// Called before each request goes out. libcurl sends a request again, on a new connection, when
// a kept-alive connection it was written to closed without an answer. Go's transport does that
// only for requests that may be replayed (GET, HEAD, OPTIONS, TRACE), since the server may have
// acted on it; a POST fails instead, as it would on a connection of its own. A request that was
// not written at all may go again.
int OnBeforeSend(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  long redirects = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_REDIRECT_COUNT, &redirects);
  if (ex->sent > 0 && redirects == ex->redirectsAtLastSend && !ex->replayable) {
    long written = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_REQUEST_SIZE, &written);
    if (written > 0) {
      ex->resendStopped = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  ++ex->sent;
  ex->redirectsAtLastSend = redirects;
  return CURL_PREREQFUNC_OK;
}

// Makes room for `needed` bytes of a body that may not pass `most` bytes (the limit and the
// parser's padding). Doubling, as a string grows, would at its last step hold the old half of
// the limit beside the new whole; instead, once an eighth of the limit is passed the room grows
// to all of it at once, so that at most an eighth is held twice. (Room not written to yet costs
// address space, not memory.)
void GrowBody(std::string& body, size_t needed, size_t most) {
  if (body.capacity() >= needed) return;
  size_t room = std::max(needed, body.capacity() * 2);
  if (room > most / 8) room = std::max(needed, most);
  std::string grown;
  grown.reserve(room);  // exactly `room` for a string that had none
  grown.append(body);
  body.swap(grown);
}

// Room kept past the body for the JSON parser's padding (simdjson reads up to 64 bytes beyond).
constexpr size_t kBodyPadding = 64;

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  if (ex->limit > 0) {
    const size_t limit = static_cast<size_t>(ex->limit);
    if (len > limit - std::min(limit, ex->resp->body.size())) {
      // Past the limit: nothing more is read and the transfer stops here (its connection is
      // closed with it).
      ex->overLimit = true;
      return 0;
    }
    GrowBody(ex->resp->body, ex->resp->body.size() + len, limit + kBodyPadding);
  }
  ex->resp->body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100-continue or a redirect): start over.
    ex->resp->header.Clear();
    ex->headersDone = false;
    size_t sp = line.find(' ');
    ex->lastStatus =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    ex->declaredLength = -1;
    ex->encoded = false;
  } else if (line.empty()) {
    if (ex->lastStatus >= 200) {
      ex->headersDone = true;
      // A body declared longer than the limit fails before any of it is read. (Not for a
      // redirect, whose body is not the answer's, nor for an encoded body, whose declared
      // length is not the length read.)
      const bool redirect = ex->lastStatus >= 300 && ex->lastStatus < 400;
      if (ex->limit > 0 && !redirect && !ex->encoded && ex->declaredLength > ex->limit) {
        ex->overLimit = true;
        return 0;
      }
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string_view name = line.substr(0, colon);
    if (name.size() == 16 && CanonicalHeaderKey(name) == "Content-Encoding") {
      ex->encoded = !value.empty() && value != "identity";
    }
    if (name.size() == 14 && CanonicalHeaderKey(name) == "Content-Length") {
      // Room for the whole body (and the parser's padding) at once, when it may be read.
      long long length = std::atoll(std::string(value).c_str());
      ex->declaredLength = length;
      if (length > 0 && length < (1LL << 31) && (ex->limit <= 0 || length <= ex->limit)) {
        const size_t room = static_cast<size_t>(length) + kBodyPadding;
        if (ex->resp->body.empty() && ex->resp->body.capacity() < room) {
          ex->resp->body =
              base::ByteBuffers().Take(room);  // warm memory when a large answer came before
        } else {
          ex->resp->body.reserve(room);
        }
      }
    }
    ex->resp->header.Add(name, std::string(value));
  }
  return size * n;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" ||
         (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

// Go's transport sends only to http and https URLs with a host; libcurl would guess "http://"
// for a URL without a scheme (a bare host name as the endpoint), and the service would refuse
// the signature made for another URL. The refusal in Go's words, before anything is sent.
base::Error CheckSendable(std::string_view method, const std::string& url) {
  base::Result<Url> u = parseUrl(url);
  if (!u.ok()) return u.error();
  if (u->scheme != "http" && u->scheme != "https") {
    return CurlError(method, url, CURLE_UNSUPPORTED_PROTOCOL,
                     ("unsupported protocol scheme \"" + u->scheme + "\"").c_str());
  }
  if (u->host.empty()) {
    return CurlError(method, url, CURLE_URL_MALFORMAT, "http: no Host in request URL");
  }
  return {};
}

// What the handles of one client share besides connections: TLS sessions (a new connection to a
// host resumes a session of an earlier one instead of a full handshake) and name lookups.
class Share {
 public:
  Share() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->MutexOf(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->MutexOf(data).unlock();
  }
  std::mutex& MutexOf(curl_lock_data data) {
    switch (data) {
      case CURL_LOCK_DATA_SSL_SESSION:
        return sessions_;
      case CURL_LOCK_DATA_DNS:
        return names_;
      default:
        return other_;
    }
  }

  CURLSH* share_;
  std::mutex sessions_;
  std::mutex names_;
  std::mutex other_;
};

class CurlClient;

// The live clients, for CloseExpiredIdleConnections.
struct Registry {
  std::mutex mu;
  std::set<CurlClient*> clients;  // guarded by mu
  // When an exchange next sweeps every client's expired connections (steady clock, ns).
  std::atomic<int64_t> nextSweep{0};
};
Registry& Clients() {
  static auto* registry = new Registry();  // never destroyed: clients may outlive main
  return *registry;
}

// A client that is no longer used keeps its idle connections past their limit until it is
// dropped; so that they close anyway while the process is busy with others, an exchange of any
// client sweeps them all, at most once a second.
constexpr std::chrono::seconds kSweepEvery{1};
void SweepNowAndThen() {
  Registry& registry = Clients();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  int64_t due = registry.nextSweep.load(std::memory_order_relaxed);
  if (now < due) return;
  const int64_t next = now + std::chrono::nanoseconds(kSweepEvery).count();
  if (!registry.nextSweep.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  CloseExpiredIdleConnections();
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(CurlClientOptions options) : opts_(std::move(options)) {
    GlobalInit();
    for (const auto& entry : opts_.resolve) {
      size_t colon = entry.find(':');
      resolveNames_.push_back(entry.substr(0, colon));
      resolve_.reset(curl_slist_append(resolve_.release(), entry.c_str()));
    }
    std::lock_guard<std::mutex> lock(Clients().mu);
    Clients().clients.insert(this);
  }

  ~CurlClient() override {
    {
      std::lock_guard<std::mutex> lock(Clients().mu);
      Clients().clients.erase(this);
    }
    idle_.clear();  // the handles (and with them their connections) go before their share
  }

  // Closes the connections idle for the idle limit or longer.
  void CloseExpired() {
    std::vector<Idle> stale;
    std::lock_guard<std::mutex> lock(mu_);
    stale = TakeStaleLocked(Clock::now());
  }  // the lock goes first: the handles are cleaned up outside it

  Response Do(const Request& req) override {
    Response resp;
    if (base::Error refused = CheckSendable(req.method, req.url); !refused.ok()) {
      resp.error = std::move(refused);
      return resp;
    }
    SweepNowAndThen();
    EasyPtr easy = Take();
    if (!easy) {
      resp.error = apierr::Plain("curl: cannot make a handle");
      return resp;
    }
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Exchange ex{&resp};
    ex.handle = h;
    ex.limit = std::max<int64_t>(req.responseLimit, 0);
    ex.replayable = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS" ||
                    req.method == "TRACE";

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (share_.get() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Millis(opts_.connectTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Millis(opts_.exchangeTimeout));
    curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, Millis(opts_.expectContinueTimeout));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer reads for large answers
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, Millis(opts_.keepAlive) / 1000);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, Millis(opts_.keepAlive) / 1000);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, Millis(opts_.idleConnTimeout) / 1000);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    base::Error rootsFailure;
    if (!opts_.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, opts_.caFile.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &UseSystemCaRoots);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &rootsFailure);
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // gzip only, as Go's transport asks: brotli at a server's top quality costs more than it saves.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "orva-sdk-cpp/0.5.2");
    if (resolve_) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnBeforeSend);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);

    if (auto u = parseUrl(req.url); u.ok()) {
      std::string name = u->hostname();
      if (IsLoopbackHost(name) ||
          std::find(resolveNames_.begin(), resolveNames_.end(), name) != resolveNames_.end()) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
      }
    }

    // Method and body: every request carries its whole body with a Content-Length.
    if (req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.method != "GET" || !req.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }

    SlistPtr headers;
    auto add = [&](const std::string& line) {
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, values] : req.header.map()) {
      for (const auto& v : values) add(v.empty() ? name + ";" : name + ": " + v);
    }
    if (!req.host.empty()) add("Host: " + req.host);
    if (!req.header.Has("Expect")) add("Expect:");
    if (!req.header.Has("Content-Type")) add("Content-Type:");
    if (!req.header.Has("Accept")) add("Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(h);
    const std::string rootsText = rootsFailure.ok() ? "" : rootsFailure.ToString();
    const char* detail = rootsFailure.ok() ? errbuf : rootsText.c_str();
    if (ex.resendStopped) {
      // What the exchange would have met on a connection of its own.
      rc = CURLE_GOT_NOTHING;
      detail = "Empty reply from server";
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (ex.overLimit) {
      // A failure to read the body, as any other after the headers; what was read goes.
      resp.status = static_cast<int>(status);
      std::string().swap(resp.body);
      resp.error = ResponseTooLarge(ex.limit);
    } else if (rc == CURLE_OK) {
      resp.status = static_cast<int>(status);
    } else if (ex.headersDone && status > 0) {
      resp.status = static_cast<int>(status);
      resp.error = CurlError(req.method, req.url, rc, detail);
    } else {
      resp.status = -1;
      resp.header.Clear();
      resp.body.clear();
      resp.error = CurlError(req.method, req.url, rc, detail);
    }
    // The handle goes back to the pool; its options point into this frame, so clear them.
    curl_easy_reset(h);
    Give(std::move(easy), rc == CURLE_OK);
    return resp;
  }

  void CloseIdleConnections() override {
    std::vector<Idle> closing;
    std::lock_guard<std::mutex> lock(mu_);
    closing.swap(idle_);
  }  // the lock goes first: the handles are cleaned up (connections closed) outside it

 private:
  static long Millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

  struct Idle {
    EasyPtr easy;
    Clock::time_point since;
  };

  // A pooled handle (its connection kept alive), or a new one. Handles idle past the idle limit
  // are closed first.
  EasyPtr Take() {
    std::vector<Idle> stale;
    EasyPtr out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stale = TakeStaleLocked(Clock::now());
      if (!idle_.empty()) {
        out = std::move(idle_.back().easy);
        idle_.pop_back();
      }
    }
    if (!out) out.reset(curl_easy_init());
    return out;  // `stale` handles are cleaned up (connections closed) outside the lock
  }

  // Back to the pool, most recently used last; past the limit of idle connections the one idle
  // longest is closed. A handle whose exchange failed is closed (its connection may be broken).
  void Give(EasyPtr easy, bool reusable) {
    if (!reusable) return;
    std::vector<Idle> closing;
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = Clock::now();
    closing = TakeStaleLocked(now);
    if (opts_.maxIdleConns <= 0) return;
    if (static_cast<int>(idle_.size()) >= opts_.maxIdleConns) {
      closing.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
    idle_.push_back(Idle{std::move(easy), now});
  }

  // Removes the handles idle for the idle limit or longer (the oldest come first).
  std::vector<Idle> TakeStaleLocked(Clock::time_point now) {
    std::vector<Idle> stale;
    size_t n = 0;
    while (n < idle_.size() && now - idle_[n].since >= opts_.idleConnTimeout) ++n;
    if (n == 0) return stale;
    stale.assign(std::make_move_iterator(idle_.begin()),
                 std::make_move_iterator(idle_.begin() + static_cast<ptrdiff_t>(n)));
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<ptrdiff_t>(n));
    return stale;
  }

  const CurlClientOptions opts_;
  SlistPtr resolve_;
  std::vector<std::string> resolveNames_;
  Share share_;
  std::mutex mu_;
  std::vector<Idle> idle_;  // guarded by mu_; most recently used last
};

}  // namespace

void CloseExpiredIdleConnections() {
  Registry& registry = Clients();
  std::lock_guard<std::mutex> lock(registry.mu);
  for (CurlClient* client : registry.clients) client->CloseExpired();
}

std::shared_ptr<HttpClient> NewCurlClient(CurlClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace orva
