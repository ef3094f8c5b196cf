// Test fixture: the mock intake on a loopback port, and client options pointing at it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/orva/logger.h"
#include "sdk/orva/options.h"
#include "testing/mockorva/intake.h"

namespace orva {
namespace testing_support {

inline constexpr char kKeyId[] = "test-key-id";
inline constexpr char kSecret[] = "test-secret-do-not-log";

// A Logger that keeps every line as "LEVEL message".
class RecordingLogger : public Logger {
 public:
  void Logv(LogLevel level, const char* format, va_list args) override {
    static const char* const kWords[] = {"", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string line =
        std::string(kWords[static_cast<int>(level)]) + " " + StringPrintV(format, args);
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class IntakeServer {
 public:
  IntakeServer() : intake(kKeyId, kSecret) {
    intake.Register(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~IntakeServer() {
    server_.stop();
    thread_.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Options for a client of this intake, after init(), logging into `logger`.
  std::shared_ptr<ClientOptions> options(std::shared_ptr<Logger> logger) const {
    auto o = std::make_shared<ClientOptions>();
    o->AccessKey = kKeyId;
    o->SecretKey = kSecret;
    o->Endpoint = endpoint();
    o->Logger = std::move(logger);
    o->LogLevel = 1;
    o->AppName = "test";
    o->CompressMethod = "lz4";
    o->init();
    return o;
  }

  mockorva::Intake intake;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
}  // namespace orva
