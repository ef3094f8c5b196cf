/*
 * Fills the unset client options in place and builds the credentials chain shared by clients
 * without a full key pair. Order matters in init: LogLevel is settled before the logger that is
 * made from it.
 */
#include "sdk/orva/options.h"

#include <cmath>

#include "sdk/credentials/providers.h"
#include "sdk/orva/curl_client.h"
#include "sdk/orva/timeutil.h"

namespace orva {
namespace {

void DefaultDedup(DeduplicationOptions& d) {
  if (d.MinBatchSize < 1) d.MinBatchSize = 1000;
  // The negated test also catches NaN, which would slip through a plain d.Ratio <= 0.
  if (!(d.Ratio > 0)) d.Ratio = 0.05;
  if (d.Mode.empty()) d.Mode = "digit";
  // Runs after Ratio is settled: a Ratio of 0.2 with a MinFrequency of -1 gives 0.2.
  if (!(d.MinFrequency > 0)) d.MinFrequency = d.Ratio;
}

}  // namespace

std::shared_ptr<credentials::Credentials> DefaultChainCredentials() {
  static std::shared_ptr<credentials::Credentials>* holder = [] {
    std::vector<std::unique_ptr<credentials::Provider>> chain;
    chain.push_back(std::make_unique<credentials::EnvProvider>());
    chain.push_back(std::make_unique<credentials::SharedCredentialsProvider>("", ""));
    return new std::shared_ptr<credentials::Credentials>(
        credentials::NewChainCredentials(std::move(chain)));
  }();
  return *holder;
}

void ClientOptions::init() {
  if (!Credentials) {
    // One key without the other is not enough and falls through to the shared chain.
    if (!AccessKey.empty() && !SecretKey.empty()) {
      Credentials = credentials::NewStaticCredentials(AccessKey, SecretKey, "");
    } else {
      Credentials = DefaultChainCredentials();
    }
  }
  if (LogLevel == 0) LogLevel = 2;
  if (!Logger) Logger = GetStdLogger(LogLevel);
  if (!HTTPClient) HTTPClient = NewCurlClient();
  if (WorkerNum == 0) WorkerNum = 2;
  if (CompressMethod != "none" && !CompressMethod.empty()) CompressMethod = "lz4";
  std::string app(kSdkVersionTag);
  app += '_';
  app += AppName;
  AppName = std::move(app);
  if (MachineId < 1 || MachineId > 1023) MachineId = randomInt(1, 1023);
  if (Deduplication) {
    DefaultDedup(*Deduplication);
    // Pools do not inherit: with an outer Ratio of 0.2, a pool's unset Ratio still becomes 0.05.
    for (auto& pool : Deduplication->LogPoolOptions) DefaultDedup(pool);
  }
}

}  // namespace orva
