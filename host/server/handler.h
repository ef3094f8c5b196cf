// host/server/handler.h
//
// What a data-source plug-in hands the host layer: an instance factory, and per configured data
// source an Instance that answers the query, health-check and resource calls. The layer keeps one
// Instance per data source (see instance_manager.h) and may call one Instance from several threads
// at once, so an Instance must be safe for concurrent use (the simplest way: hold no mutable
// state).
//
// Failures are values: a handler returns base::Error / base::Result, never throws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "host/server/telemetry.h"
#include "host/server/types.h"

namespace host {

// The call's context: whether the host gave up on the call, its deadline if it set one, and
// its telemetry (trace context and outgoing-request metrics, telemetry.h).
// A default Context is the background context: never cancelled, no deadline, no telemetry.
// Thread safety: const methods may be called from any thread while the call runs.
class Context {
 public:
  Context() = default;
  // `telemetry`, when given, must outlive every use of the context.
  Context(std::function<bool()> is_cancelled,
          std::optional<std::chrono::system_clock::time_point> deadline,
          const CallTelemetry* telemetry = nullptr)
      : is_cancelled_(std::move(is_cancelled)), deadline_(deadline), telemetry_(telemetry) {}

  bool Cancelled() const { return is_cancelled_ && is_cancelled_(); }
  const std::optional<std::chrono::system_clock::time_point>& deadline() const { return deadline_; }
  // Null for the background context.
  const CallTelemetry* telemetry() const { return telemetry_; }
  // The call's trace id (32 lower-case hex digits) while it has a valid trace context, else "".
  std::string_view trace_id() const {
    return telemetry_ != nullptr ? std::string_view(telemetry_->trace_id) : std::string_view();
  }

 private:
  std::function<bool()> is_cancelled_;
  std::optional<std::chrono::system_clock::time_point> deadline_;
  const CallTelemetry* telemetry_ = nullptr;
};

// Receives the replies of one resource call. The first reply carries the status and headers;
// later ones only add body bytes. Valid only during the CallResource call it was given to.
class ResourceSender {
 public:
  virtual ~ResourceSender() = default;
  // Sends one reply to the host; fails if the host has gone away.
  virtual base::Error Send(const CallResourceResponse& reply) = 0;
};

// One configured data source.
class Instance {
 public:
  virtual ~Instance() = default;

  // Answers a panel query call. An error fails the whole call; a failure of one query belongs
  // in that query's DataResponse instead.
  virtual base::Result<QueryDataResponse> QueryData(const Context& ctx,
                                                    const QueryDataRequest& req) = 0;
  // Answers a health check. An error fails the call; a failed check is a result with kError.
  virtual base::Result<CheckHealthResult> CheckHealth(const Context& ctx,
                                                      const CheckHealthRequest& req) = 0;
  // Answers a resource call by sending at least one reply through `sender`.
  virtual base::Error CallResource(const Context& ctx, const CallResourceRequest& req,
                                   ResourceSender& sender) = 0;
  // Called once when the layer drops this instance (settings changed). Calls already running
  // may still be using the instance.
  virtual void Dispose() = 0;
};

// Makes the Instance of one data source from its settings. Called lazily, at most once per
// (data source, settings version) at a time; a failure is reported through the call that needed
// the instance and nothing is cached.
using InstanceFactory =
    std::function<base::Result<std::unique_ptr<Instance>>(const DataSourceInstanceSettings&)>;

}  // namespace host
