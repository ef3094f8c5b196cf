/*
 * Plays the log intake of a mock service: it checks each posted batch strictly, answers it and
 * records what came in. The handler that Register installs runs on the server's threads; it passes
 * the request to Check, which goes from query and headers to signature, decompression and protobuf
 * parsing and stops at the first problem. A request that passes gets the oldest pushed answer or
 * else the default, and one that fails gets an error built from the problem text. Settings, queued
 * answers and records are shared with the test's threads under one mutex, and a condition variable
 * wakes WaitForRequests after each recorded request.
 */
#include "testing/mockorva/intake.h"

#include <httplib.h>
#include <lz4frame.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <thread>

namespace mockorva {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Compared as unsigned, so bytes of 0x80 and above pass through unchanged instead of counting
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Base64 of the HMAC-SHA1 of the text. The 20-byte digest needs 4 * ((20 + 2) / 3) = 28
// characters, and the extra byte makes room for the NUL that EVP_EncodeBlock appends; the resize
// to its return value, 28, cuts that NUL off again.
std::string SignV2(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &macLen);
  std::string b64(4 * ((macLen + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(macLen));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

// Reads four bytes, lowest first, whatever the host's byte order: 04 22 4D 18 gives 0x184D2204.
// The caller must make sure that at + 4 does not pass the end.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Checks the frame options and decodes the frame; returns the problem or "".
std::string DecodeLz4(const std::string& frame, std::string* out) {
  // Seven bytes is the shortest frame header, so the size test also covers the reads of bytes 4
  // and 5 below.
  if (frame.size() < 7 || Le32(frame, 0) != 0x184D2204u) return "lz4: no LZ4 frame magic";
  const auto flg = static_cast<unsigned char>(frame[4]);
  const auto bd = static_cast<unsigned char>(frame[5]);
  if ((flg >> 6) != 1) return "lz4: frame version is not 01";
  if (!(flg & 0x20)) return "lz4: blocks are not independent";
  if (flg & 0x10) return "lz4: block checksums present";
  if (flg & 0x08) return "lz4: content size present";
  if (!(flg & 0x04)) return "lz4: no content checksum";
  if (flg & 0x01) return "lz4: dictionary id present";
  // The code sits in bits 4 to 6: a block byte of 0x60 gives 6. Together with the tests above, a
  // flags byte of 0x64 passes.
  if (((bd >> 4) & 0x7) != 6) return "lz4: block size code is not 6 (1 MiB)";

  // One context and output chunk per server thread, reused (a new context is costly).
  thread_local std::unique_ptr<LZ4F_dctx, size_t (*)(LZ4F_dctx*)> ctx(
      nullptr, LZ4F_freeDecompressionContext);
  if (ctx == nullptr) {
    LZ4F_dctx* d = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION))) return "lz4: no context";
    ctx.reset(d);
  }
  LZ4F_dctx* d = ctx.get();
  // The thread's previous frame may have ended in an error or been cut short, which leaves the
  // reused context in the middle of a frame.
  LZ4F_resetDecompressionContext(d);
  thread_local std::unique_ptr<char[]> chunkBuf(new char[256 * 1024]);
  char* const chunk = chunkBuf.get();
  out->clear();
  size_t pos = 0;
  for (;;) {
    size_t dst = 256 * 1024;
    size_t src = frame.size() - pos;
    // Both sizes go in as room and bytes available and come back as bytes written and consumed, so
    // they are set anew on every pass.
    const size_t rc = LZ4F_decompress(d, chunk, &dst, frame.data() + pos, &src, nullptr);
    if (LZ4F_isError(rc)) return std::string("lz4: ") + LZ4F_getErrorName(rc);
    out->append(chunk, dst);
    pos += src;
    if (rc == 0) break;  // frame complete, checksum verified
    if (src == 0 && dst == 0) return "lz4: frame is cut short";
  }
  if (pos != frame.size()) return "lz4: bytes after the frame";
  return "";
}

constexpr size_t kArenaBlock = size_t{4} << 20;

// Built once, on first use, since compiling a regex for each request would be slow. It matches the
// form of the date only and does not compare it with the clock.
const std::regex& HttpDate() {
  static const std::regex re(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
  return re;
}

}  // namespace

IntakeAnswer IntakeAnswer::Dropped(int64_t n) {
  return IntakeAnswer{200, "{\"DroppedLogs\":" + std::to_string(n) + "}", {}};
}

IntakeAnswer IntakeAnswer::Error(int status, const std::string& code, const std::string& message) {
  return IntakeAnswer{
      status,
      "{\"ErrorCode\":" + JsonString(code) + ",\"ErrorMessage\":" + JsonString(message) + "}",
      {}};
}

Intake::Intake(std::string accessKeyId, std::string accessKeySecret)
    : accessKeyId_(std::move(accessKeyId)), accessKeySecret_(std::move(accessKeySecret)) {}

// Returns the first problem found, or "" when the request is good. The text before the colon
// matters: the handler turns "signature" into a 401 and everything else into a 400. `out` is
// filled along the way, so after a failure it holds what was read up to then. A null `batch` means
// the one inside `out`.
std::string Intake::Check(const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, IntakeRequest* out,
                          orva::LogGroupList* batch) const {
  out->target = target;
  out->body = body;
  // emplace keeps the first value when a header is repeated, and the signature below is computed
  // over that one.
  for (const auto& [name, value] : headers) out->header.emplace(Lower(name), value);
  const auto header = [&](const char* name) -> const std::string* {
    auto it = out->header.find(name);
    return it == out->header.end() ? nullptr : &it->second;
  };
  const auto value = [&](const char* name) {
    const std::string* v = header(name);
    return v ? *v : std::string();
  };

  // The query: exactly DropIfPoolNotExists=true|false.
  const size_t q = target.find('?');
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  if (query.rfind("DropIfPoolNotExists=", 0) != 0) return "query: no DropIfPoolNotExists";
  // Everything after the name is taken as the value, so a further parameter, as in "true&x=1", is
  // refused.
  out->dropIfPoolNotExists = query.substr(std::string("DropIfPoolNotExists=").size());
  if (out->dropIfPoolNotExists != "true" && out->dropIfPoolNotExists != "false") {
    return "query: DropIfPoolNotExists is " + out->dropIfPoolNotExists;
  }

  if (method != "POST") return "method: " + method;
  if (value("content-type") != "application/x-protobuf") {
    return "header: Content-Type is " + value("content-type");
  }
  if (value("x-orva-signature-method") != "hmac-sha1") {
    return "header: X-Orva-Signature-Method is " + value("x-orva-signature-method");
  }
  if (value("x-orva-api-version").empty()) return "header: no X-Orva-Api-Version";
  // The HTTP server library drops headers whose value is empty, and the compress type is the one
  // header the client sends empty (CompressMethod ""): a missing one stands for an empty one.
  out->header.emplace("x-orva-compress-type", "");
  const std::string* compress = header("x-orva-compress-type");
  if (*compress != "lz4" && *compress != "none" && !compress->empty()) {
    return "header: X-Orva-Compress-Type is " + *compress;
  }
  if (!std::regex_match(value("date"), HttpDate())) return "header: Date is " + value("date");

  // Version-2 signature.
  std::string text = method + "\n";
  text += value("content-md5") + "\n";
  text += value("content-type") + "\n";
  text += value("date") + "\n";
  // A compress type filled in above takes part too, as the line "x-orva-compress-type:" with
  // nothing after the colon.
  for (const auto& [name, v] : out->header) {  // sorted lower-case names, first values
    if (name.size() >= 6 && name.rfind("x-orva", 0) == 0) text += name + ":" + v + "\n";
  }
  const std::string path = target.substr(0, q);
  text += path.empty() ? "/" : path;
  if (q != std::string::npos) text += "?" + query;
  const std::string want = "ORVA " + accessKeyId_ + ":" + SignV2(accessKeySecret_, text);
  if (value("authorization") != want) return "signature: Authorization does not match";

  std::string decoded;
  // Points at whichever buffer holds the protobuf bytes, so an uncompressed body is parsed without
  // a copy.
  const std::string* payload = &body;
  if (*compress == "lz4") {
    std::string problem = DecodeLz4(body, &decoded);
    if (!problem.empty()) return problem;
    payload = &decoded;
  }
  if (batch == nullptr) batch = &out->batch;
  if (!batch->ParseFromString(*payload)) return "body: not a LogGroupList";
  return "";
}

// The handler captures this, so the Intake must outlive the server's use of it.
void Intake::Register(httplib::Server& server) {
  server.Post(".*/PutLogsM", [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(),
                                                             req.headers.end());
    bool keep;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Read once per request: it decides both where the batch is decoded and whether the record
      // is stored, and SetKeepRequests may change it in between.
      keep = keep_;
    }
    // Without keeping the request, the batch is decoded on an arena over a per-thread block,
    // which spares the (benchmarked) process one allocation per string.
    thread_local std::unique_ptr<char[]> arenaBlock(new char[kArenaBlock]);
    // The arena does not own its initial block. It is destroyed when the handler returns, before
    // the thread reuses the block for its next request, so a batch made on it must not be kept.
    google::protobuf::ArenaOptions arenaOptions;
    arenaOptions.initial_block = arenaBlock.get();
    arenaOptions.initial_block_size = kArenaBlock;
    google::protobuf::Arena arena(arenaOptions);
    IntakeRequest rec;
    orva::LogGroupList* batch =
        keep ? &rec.batch : google::protobuf::Arena::CreateMessage<orva::LogGroupList>(&arena);
    const std::string problem = Check(req.method, req.target, headers, req.body, &rec, batch);
    IntakeAnswer answer;
    // A refused request leaves the pushed answers in place for the next good one.
    if (!problem.empty()) {
      answer = problem.rfind("signature", 0) == 0
                   ? IntakeAnswer::Error(401, "SignatureNotMatch", problem)
                   : IntakeAnswer::Error(400, "PostBodyInvalid", problem);
    } else {
      std::lock_guard<std::mutex> g(mu_);
      if (!pushed_.empty()) {
        answer = pushed_.front();
        pushed_.pop_front();
      } else {
        answer = default_;
      }
    }
    // Sleeps without the lock, so a delayed answer holds up neither other requests nor the
    // accessors.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");

    rec.problem = problem;
    rec.answered = answer.status;
    int64_t logs = 0;
    // Counted before the record is moved away below, because a kept batch lives inside it.
    for (const orva::LogGroup& g : batch->loggrouplist()) logs += g.logs_size();
    {
      std::lock_guard<std::mutex> g(mu_);
      ++received_;
      if (!problem.empty()) problems_.push_back(problem);
      if (problem.empty() && answer.status == 200) logsAccepted_ += logs;
      if (keep) requests_.push_back(std::move(rec));
    }
    // Runs before the handler returns, and the server writes the response only after that, so a
    // client that has its answer finds the request already counted.
    cv_.notify_all();
  });
}

void Intake::Push(IntakeAnswer answer) {
  std::lock_guard<std::mutex> g(mu_);
  pushed_.push_back(std::move(answer));
}

void Intake::SetDefault(IntakeAnswer answer) {
  std::lock_guard<std::mutex> g(mu_);
  default_ = std::move(answer);
}

void Intake::SetKeepRequests(bool keep) {
  std::lock_guard<std::mutex> g(mu_);
  keep_ = keep;
}

std::vector<IntakeRequest> Intake::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

std::vector<std::string> Intake::Problems() const {
  std::lock_guard<std::mutex> g(mu_);
  return problems_;
}

int64_t Intake::Received() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

int64_t Intake::LogsAccepted() const {
  std::lock_guard<std::mutex> g(mu_);
  return logsAccepted_;
}

// Counts refused requests as well as good ones, from construction on rather than from this call.
// Returns at once when n are already in, and false if the timeout passes first.
bool Intake::WaitForRequests(int64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] { return received_ >= n; });
}

}  // namespace mockorva
