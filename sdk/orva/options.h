// sdk/orva/options.h
//
// ClientOptions: everything a Client is made from. The caller owns the record and shares it with
// the client (std::shared_ptr); NewClient() runs init(), which writes the defaults into that same
// record, and from then on the client, its request half and its shipping worker only read it.
//
// Defaults applied by init(), in this order, to unset values (0, empty, null):
//   Credentials    null: a new holder over StaticProvider{AccessKey, SecretKey, ""} when both are
//                  non-empty, else the process-wide DefaultChainCredentials() (environment, then
//                  ~/.aws/credentials). A holder already set stays and the keys are unused.
//   LogLevel       0 becomes 2 (1 debug, 2 info, 3 warn, 4 error; other values stay)
//   Logger         null: GetStdLogger(LogLevel)
//   HTTPClient     null: NewCurlClient() (curl_client.h)
//   WorkerNum      0 becomes 2
//   CompressMethod "none" and "" stay; anything else becomes "lz4"
//   AppName        becomes kSdkVersionTag + "_" + AppName (on every init, so twice if reused)
//   MachineId      outside 1..1023: a uniform random value in 1..1023
//   Deduplication  when present, for itself and then each LogPoolOptions entry: MinBatchSize < 1
//                  -> 1000; Ratio <= 0 or NaN -> 0.05; Mode "" -> "digit"; MinFrequency <= 0 or
//                  NaN -> that entry's Ratio. Keys get no default.
//
// Thread safety: init() must run before the record is shared; afterwards it is read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sdk/credentials/credentials.h"
#include "sdk/orva/http.h"
#include "sdk/orva/logger.h"

namespace orva {

// The shipped batch: the protobuf message of sdk/orva/shipping/orva.proto.
class LogGroupList;

// The SDK version tag sent as the shipping API version; begins with the version 0.5.2.
inline constexpr std::string_view kSdkVersionTag = "0.5.2-zavorva";

using DeduplicationMode = std::string;

// Settings of one deduplication scope (the algorithm is the shipping half's).
struct DeduplicationOptions {
  std::vector<std::string> Keys;  // "keys"
  int32_t MinBatchSize = 0;       // "min_batch_size"
  double Ratio = 0;               // "ratio"
  DeduplicationMode Mode;         // "mode"
  double MinFrequency = 0;        // "min_frequency"
};

struct DeduplicationLogPool : DeduplicationOptions {
  std::string ProjectName;
  std::string PoolName;
};

struct Deduplication : DeduplicationOptions {
  std::vector<DeduplicationLogPool> LogPoolOptions;
};

// Asked after a failed batch send which logs to retry. `batch` is the batch as handed over;
// returning null or an empty batch keeps the body as it was.
using OnErrorFunc = std::function<std::shared_ptr<LogGroupList>(
    const base::Error& err, const std::shared_ptr<LogGroupList>& batch)>;

struct ClientOptions {
  std::string AccessKey;
  std::string SecretKey;  // secret: never log it
  std::shared_ptr<credentials::Credentials> Credentials;
  // Base URL of the service: scheme, host, optional port, optional path prefix.
  std::string Endpoint;
  std::shared_ptr<orva::HttpClient> HTTPClient;
  std::shared_ptr<orva::Logger> Logger;
  int32_t LogLevel = 0;
  int32_t WorkerNum = 0;
  std::string CompressMethod;
  bool DropIfPoolNotExists = false;
  int32_t RateLimit = 0;      // logs per second; not positive means none
  double DownSampleRate = 0;  // not positive means none
  int32_t MaxRetries = 0;     // extra attempts after a failed request or batch
  // The most bytes of an answer's body a request reads (Request::responseLimit, http.h); an
  // answer past it fails with "HttpError". 0 or less: no limit.
  int64_t ResponseLimit = 0;
  std::string AppName;
  int32_t MachineId = 0;                               // 1..1023 after init
  std::shared_ptr<orva::Deduplication> Deduplication;  // null: off
  OnErrorFunc OnError;

  // Fills the defaults in place (see above).
  void init();
};

// The process-wide holder used by clients without keys of their own: a chain of the environment
// provider and the shared-file provider (default file, default profile). Never destroyed.
std::shared_ptr<credentials::Credentials> DefaultChainCredentials();

}  // namespace orva
