// The command line of the examples: "--name value" flags, and the client options they give.
#pragma once

#include <orva/orva.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace examples {

class Flags {
 public:
  // Reads "--name value" pairs of the names given; anything else prints `usage` and exits with
  // status 2 ("--help" prints it and exits with 0).
  Flags(int argc, char** argv, const char* usage, std::set<std::string> names) : usage_(usage) {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "-h" || arg == "--help") {
        std::fputs(usage_, stdout);
        std::exit(0);
      }
      if (arg.rfind("--", 0) != 0 || names.count(arg.substr(2)) == 0 || i + 1 >= argc) {
        Fail("unknown flag or missing value: " + arg);
      }
      values_[arg.substr(2)] = argv[++i];
    }
  }

  std::string Get(const std::string& name, const std::string& fallback = "") const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  std::string Required(const std::string& name) const {
    std::string v = Get(name);
    if (v.empty()) Fail("--" + name + " is required");
    return v;
  }
  int64_t Int(const std::string& name, int64_t fallback) const {
    std::string v = Get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (*end != '\0') Fail("--" + name + " needs a whole number, not " + v);
    return n;
  }

  [[noreturn]] void Fail(const std::string& why) const {
    std::fprintf(stderr, "%s\n%s", why.c_str(), usage_);
    std::exit(2);
  }

 private:
  const char* usage_;
  std::map<std::string, std::string> values_;
};

// The client options of --endpoint, --access-key-id and --access-key-secret. Without keys the
// library takes them from its default chain: the environment (AWS_ACCESS_KEY_ID or
// AWS_ACCESS_KEY, AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY, AWS_SESSION_TOKEN), then the shared
// credentials file (~/.aws/credentials, profile AWS_PROFILE or "default").
inline std::shared_ptr<orva::ClientOptions> ClientOptionsFromFlags(const Flags& flags) {
  auto options = std::make_shared<orva::ClientOptions>();
  options->Endpoint = flags.Required("endpoint");
  options->AccessKey = flags.Get("access-key-id");
  options->SecretKey = flags.Get("access-key-secret");
  if (options->AccessKey.empty() != options->SecretKey.empty()) {
    flags.Fail("--access-key-id and --access-key-secret go together");
  }
  options->LogLevel = 3;  // the library's own lines: warnings and errors only
  return options;
}

// The text of a service error held in a response record.
inline std::string ServiceErrorText(const orva::ErrorResp& resp) {
  return resp.ErrorCode + ": " + resp.ErrorMessage + " (HTTP " +
         std::to_string(resp.GetStatusCode()) + ", request " + resp.GetRequestId() + ")";
}

}  // namespace examples
