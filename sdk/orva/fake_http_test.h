// sdk/orva/fake_http_test.h (tests only)
//
// FakeHttp: an HttpClient that records every request and plays back scripted responses (the last
// one again once the script is used up). CapturingLogger keeps the library's log lines.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/http.h"
#include "sdk/orva/logger.h"
#include "sdk/orva/options.h"

namespace orva {
namespace testing_fakes {

inline Response Answer(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
// Status -1 together with an error is how a transport failure looks to the caller.
inline Response NoAnswer(std::string text) {
  Response r;
  r.status = -1;
  r.error = apierr::Plain(text);
  return r;
}

class FakeHttp : public HttpClient {
 public:
  // Replaces what is left of an earlier script but keeps the requests recorded so far; an empty
  // list brings back the default answer of Do().
  void Script(std::vector<Response> responses) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.assign(responses.begin(), responses.end());
  }
  Response Do(const Request& request) override {
    // One lock covers both recording and choosing the answer, so even with concurrent calls the
    // order of requests_ is the order in which the answers were handed out.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    if (script_.empty()) return Answer(200, "{}");
    Response r = script_.front();
    // The last response stays in the queue: a script of A, B answers four calls with A, B, B, B.
    if (script_.size() > 1) script_.pop_front();
    return r;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::deque<Response> script_;
  std::vector<Request> requests_;
};

class CapturingLogger : public Logger {
 public:
  void Logv(LogLevel level, const char* format, va_list args) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The level is stored as its number, so a line at level 1 starts with "1 ".
    lines_.push_back(std::to_string(static_cast<int>(level)) + " " + StringPrintV(format, args));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// An adminClient over a FakeHttp, with waits recorded instead of slept.
struct FakeClient {
  // http and logger come from their member initialisers, so they already exist when this body
  // hands them to the options.
  explicit FakeClient(std::string endpoint, int maxRetries = 0) {
    options = std::make_shared<ClientOptions>();
    options->AccessKey = "AKID";
    options->SecretKey = "very-secret-key";
    options->Endpoint = std::move(endpoint);
    options->MaxRetries = maxRetries;
    options->HTTPClient = http;
    options->Logger = logger;
    options->LogLevel = 1;
    options->init();
    stat = newStat();
    admin = std::make_unique<adminClient>(options, stat);
    // The callback keeps this, so the object must stay at its address while admin is in use. waits
    // holds milliseconds and has no lock.
    admin->setSleeper([this](std::chrono::milliseconds d) { waits.push_back(d.count()); });
  }
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
  std::shared_ptr<ClientOptions> options;
  std::shared_ptr<Stat> stat;
  std::unique_ptr<adminClient> admin;
  std::vector<int64_t> waits;
};

}  // namespace testing_fakes
}  // namespace orva
