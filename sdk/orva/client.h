// sdk/orva/client.h
//
// Client: the Orva service client. Made by NewClient(options), which
//   1. runs options->init() (defaults, options.h),
//   2. makes the statistics record (newStat, stat.h),
//   3. starts the shipping worker (newWorker of sdk/orva/shipping/worker.h): WorkerNum sending
//      tasks and one periodic task, running until Stop(),
//   4. makes the request half (adminClient, admin_client.h).
// NewClientWithoutWorker(options) does the same but step 3: for a client that serves one call
// and must leave nothing running behind it (the plug-in's case).
//
// Logs to ship go in through PutLogs (see sdk/orva/shipping/worker.h for buffering, hand-over,
// down-sampling and rate limiting); Flush(true) waits for every batch in flight; Stop() cancels
// the worker's tasks and joins them.
//
// The request operations (GetLogs, ListProjects, ListLogPools, GetUserStatus) are those of
// adminClient. Each returns the response record, which may hold a service error (HasError()),
// or a library error (apierr) and no record.
//
// Thread safety: the operations may be called from any number of threads at once. Stop() and
// the destructor must not race with other calls. The destructor stops the worker.
#pragma once

#include <memory>

#include "base/error.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/options.h"
#include "sdk/orva/records.h"
#include "sdk/orva/shipping/log.h"
#include "sdk/orva/stat.h"

namespace orva {

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  base::Result<LogInfoResp> GetLogs(const LogInfoReq* req) { return admin_.GetLogs(req); }
  base::Result<LogInfoResp> GetLogs(const LogInfoReq* req, LogRecordVisitor& visitor) {
    return admin_.GetLogs(req, visitor);
  }
  base::Result<ListProjectResp> ListProjects(const ListProjectReq* req) {
    return admin_.ListProjects(req);
  }
  base::Result<ListLogPoolResp> ListLogPools(const ListLogPoolReq* req) {
    return admin_.ListLogPools(req);
  }
  base::Result<UserInfoResp> GetUserStatus() { return admin_.GetUserStatus(); }

  // Adds a group of logs to the shipping buffer. Fails with code "ClientStopped" after Stop()
  // or on a client built without a worker.
  base::Error PutLogs(LogGroup group);
  // Hands the shipping buffer over (and waits for every batch in flight when needAck); nothing
  // without a worker.
  void Flush(bool needAck);
  // Stops the shipping worker and joins its tasks. Idempotent.
  void Stop();

  const std::shared_ptr<ClientOptions>& options() const { return options_; }
  const std::shared_ptr<Stat>& stat() const { return stat_; }
  adminClient& admin() { return admin_; }
  bool hasWorker() const;

 private:
  friend std::unique_ptr<Client> NewClient(std::shared_ptr<ClientOptions> options);
  friend std::unique_ptr<Client> NewClientWithoutWorker(std::shared_ptr<ClientOptions> options);
  struct WorkerHolder;

  Client(std::shared_ptr<ClientOptions> options, std::shared_ptr<Stat> stat,
         std::unique_ptr<WorkerHolder> worker);

  std::shared_ptr<ClientOptions> options_;
  std::unique_ptr<WorkerHolder> worker_;
  std::shared_ptr<Stat> stat_;
  adminClient admin_;
};

// REQUIRES: options != nullptr. Never fails.
std::unique_ptr<Client> NewClient(std::shared_ptr<ClientOptions> options);
std::unique_ptr<Client> NewClientWithoutWorker(std::shared_ptr<ClientOptions> options);

}  // namespace orva
