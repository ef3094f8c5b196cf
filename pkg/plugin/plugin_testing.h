// pkg/plugin/plugin_testing.h (tests only)
//
// Fakes for the plug-in's unit tests: a logger that keeps its lines, a service transport that
// answers from a script and records what it was sent, and a reply sender that keeps replies.
#pragma once

#include <simdjson.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/server/handler.h"
#include "host/server/logger.h"
#include "sdk/orva/client.h"
#include "sdk/orva/http.h"

namespace plugin::testing {

// One parsed log line: level, message and the pairs in order (values as raw JSON).
struct LogLine {
  std::string level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> pairs;

  // The raw JSON of the value of `key`, or "<absent>".
  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : pairs) {
      if (k == key) return v;
    }
    return "<absent>";
  }
  // The decoded text of the string value of `key`, or "<absent>".
  std::string Text(const std::string& key) const {
    std::string raw = Get(key);
    if (raw == "<absent>") return raw;
    simdjson::dom::parser parser;
    std::string_view text;
    if (parser.parse(simdjson::padded_string(raw)).get_string().get(text)) return "<not text>";
    return std::string(text);
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& p : pairs) keys.push_back(p.first);
    return keys;
  }
};

inline LogLine ParseLogLine(std::string_view text) {
  LogLine line;
  simdjson::dom::parser parser;
  simdjson::dom::object obj = parser.parse(simdjson::padded_string(text)).get_object();
  for (auto member : obj) {
    std::string key(member.key);
    if (key == "@level") {
      line.level = std::string(member.value.get_string().value());
    } else if (key == "@message") {
      line.message = std::string(member.value.get_string().value());
    } else if (key != "@timestamp") {
      line.pairs.emplace_back(key, simdjson::minify(member.value));
    }
  }
  return line;
}

// A host::Logger whose lines are kept in memory.
class CapturedLog {
 public:
  CapturedLog()
      : logger_([this](std::string_view line) { raw_.emplace_back(line); },
                host::LogLevel::kDebug) {}
  host::Logger& logger() { return logger_; }
  std::vector<LogLine> Lines() const {
    std::vector<LogLine> out;
    for (const auto& r : raw_) out.push_back(ParseLogLine(r));
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) out.push_back(l.message);
    return out;
  }
  // The first line with `message`; an empty line when none.
  LogLine Find(const std::string& message) const {
    for (const auto& l : Lines()) {
      if (l.message == message) return l;
    }
    return LogLine{};
  }
  const std::vector<std::string>& raw() const { return raw_; }
  void Clear() { raw_.clear(); }

 private:
  std::vector<std::string> raw_;
  host::Logger logger_;
};

// Answers each request with the next scripted response (the last one repeats) and records the
// requests.
class ScriptedHttp final : public orva::HttpClient {
 public:
  void Answer(int status, std::string body) {
    orva::Response r;
    r.status = status;
    r.body = std::move(body);
    script_.push_back(std::move(r));
  }
  void Fail(std::string text) {
    orva::Response r;
    r.status = -1;
    r.error = base::Error("", std::move(text));
    script_.push_back(std::move(r));
  }
  orva::Response Do(const orva::Request& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    if (script_.empty()) return orva::Response{};
    orva::Response r = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return r;
  }
  std::vector<orva::Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<orva::Response> script_;
  std::vector<orva::Request> requests_;
};

// A client without the shipping worker that talks through `http`.
inline std::unique_ptr<orva::Client> ClientOver(std::shared_ptr<ScriptedHttp> http) {
  auto options = std::make_shared<orva::ClientOptions>();
  options->AccessKey = "AKID";
  options->SecretKey = "SECRET";
  options->Endpoint = "http://orva.test";
  options->HTTPClient = std::move(http);
  auto client = orva::NewClientWithoutWorker(std::move(options));
  client->admin().setSleeper([](std::chrono::milliseconds) {});
  return client;
}

// Keeps the replies of one resource call.
class KeptReplies final : public host::ResourceSender {
 public:
  base::Error Send(const host::CallResourceResponse& reply) override {
    replies.push_back(reply);
    return {};
  }
  std::vector<host::CallResourceResponse> replies;
};

}  // namespace plugin::testing
