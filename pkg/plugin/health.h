// pkg/plugin/health.h
//
// The settings probe shared by the "validate" route and the health check (both defined in
// health.cc as members of Datasource): ask the service for the caller's user status, then list at
// most one project. The settings pass when both answers come back without a transport failure and
// without an error in the service's envelope; the first failure ends the probe.
//
// Log lines carry the caller's name as prefix ("handleValidate", "CheckHealth"):
//   Error "<prefix> GetUserStatus request failed"   / "<prefix> GetUserStatus validation failed"
//   Error "<prefix> ListProjects request failed"    / "<prefix> ListProjects validation failed"
// each with "error"; and the Info lines of logOrvaResponse ("<prefix> GetUserStatus response",
// "<prefix> ListProjects response"). Neither key is ever logged.
//
// Thread safety: works on its arguments only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "host/server/logger.h"
#include "sdk/orva/client.h"

namespace plugin {

inline constexpr std::string_view kDataSourceIsWorking = "Data source is working";

// Runs the probe; returns the failing step's error (already logged) or success.
base::Error ProbeSettings(host::Logger& logger, std::string_view prefix, orva::Client& client);

}  // namespace plugin
