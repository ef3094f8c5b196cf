#include "host/server/instance_manager.h"

#include <utility>

namespace host {

// One data source's slot. `mu` serialises the factory for this key only.
struct InstanceManager::Entry {
  std::mutex mu;
  std::shared_ptr<Instance> instance;                 // guarded by mu; null until made
  int64_t last_updated_ms = 0;                        // guarded by mu
  std::map<std::string, std::string> grafana_config;  // guarded by mu
};

InstanceManager::InstanceManager(InstanceFactory factory) : factory_(std::move(factory)) {}

InstanceManager::~InstanceManager() {
  for (auto& [key, entry] : entries_) {
    std::lock_guard<std::mutex> lock(entry->mu);
    if (entry->instance) entry->instance->Dispose();
  }
}

base::Result<std::shared_ptr<Instance>> InstanceManager::Get(const PluginContext& ctx,
                                                             const std::string& tenant_id) {
  if (!ctx.data_source_instance_settings) {
    return base::MakeError("data source instance settings cannot be nil");
  }
  const DataSourceInstanceSettings& settings = *ctx.data_source_instance_settings;
  std::string key = std::to_string(settings.id) + "#" + tenant_id + "#";

  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }

  std::shared_ptr<Instance> old;
  std::shared_ptr<Instance> result;
  {
    std::lock_guard<std::mutex> lock(entry->mu);
    if (entry->instance && entry->last_updated_ms == settings.last_updated_ms &&
        entry->grafana_config == ctx.grafana_config) {
      return entry->instance;
    }
    // The cached instance (if any) is out of date: drop it before making the new one, so a
    // failing factory leaves nothing cached.
    old = std::move(entry->instance);
    base::Result<std::unique_ptr<Instance>> made = factory_(settings);
    if (!made.ok()) {
      if (old) old->Dispose();
      return made.error();
    }
    entry->instance = std::shared_ptr<Instance>(std::move(made).value());
    entry->last_updated_ms = settings.last_updated_ms;
    entry->grafana_config = ctx.grafana_config;
    result = entry->instance;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++created_;
  }
  if (old) old->Dispose();
  return result;
}

size_t InstanceManager::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& [key, entry] : entries_) {
    std::lock_guard<std::mutex> entry_lock(entry->mu);
    if (entry->instance) ++n;
  }
  return n;
}

size_t InstanceManager::created() const {
  std::lock_guard<std::mutex> lock(mu_);
  return created_;
}

}  // namespace host
