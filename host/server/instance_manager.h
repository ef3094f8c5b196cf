// host/server/instance_manager.h
//
// InstanceManager keeps one Instance per configured data source, made lazily by the factory on the
// first call that names the data source. Instances are keyed by "<settings id>#<tenant id>#"; a
// call whose settings carry another last-update time, or another host configuration map, than the
// cached instance was made from gets a new instance, and the old one is disposed of at once (calls
// still running on it keep it alive until they end). A failing factory caches nothing; the next
// call tries again.
//
// Thread safety: Get may be called from any number of threads. Concurrent first calls for one data
// source make one instance; calls for different data sources never wait on each other's factory.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "host/server/handler.h"

namespace host {

class InstanceManager {
 public:
  explicit InstanceManager(InstanceFactory factory);
  ~InstanceManager();  // disposes of every cached instance
  InstanceManager(const InstanceManager&) = delete;
  InstanceManager& operator=(const InstanceManager&) = delete;

  // The instance for the data source the context names. Fails with
  // "data source instance settings cannot be nil" when the call names none, or with the
  // factory's error unchanged.
  base::Result<std::shared_ptr<Instance>> Get(const PluginContext& ctx,
                                              const std::string& tenant_id);

  // Number of live cached instances.
  size_t size() const;
  // Number of instances made since start.
  size_t created() const;

 private:
  struct Entry;
  InstanceFactory factory_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mu_
  size_t created_ = 0;                                     // guarded by mu_
};

}  // namespace host
