// host/server/serve.h
//
// Manage: serves the host's backend plug-in protocol for a data-source plug-in, as the host's own
// plug-in framework does, until the host stops the process.
//
// Started by the host (environment variable grafana_plugin_type=datasource), it:
//   1. picks protocol version 2 from PLUGIN_PROTOCOL_VERSIONS;
//   2. starts a gRPC server on a fresh unix socket in PLUGIN_UNIX_SOCKET_DIR (else $TMPDIR, else
//      /tmp; PLUGIN_UNIX_SOCKET_GROUP, a group name or number, gives the socket that group and
//      mode 0660), or on TCP 127.0.0.1 when PLUGIN_NETWORK=tcp (a port from PLUGIN_MIN_PORT..
//      PLUGIN_MAX_PORT, or any free one), with the health service ("plugin" SERVING), the
//      controller's Shutdown, and the Data, Diagnostics, Resource and Stream services;
//   3. prints the handshake line "1|2|<network>|<address>|grpc|" on stdout (nothing before it);
//   4. ignores SIGINT; serves until Shutdown or SIGTERM, then stops, removes the socket and
//      returns success.
// Started without the cookie it prints the launcher's three-line notice on stderr and exits the
// process with status 1.
//
// Call it once, from main, before any other thread exists.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/server/handler.h"
#include "host/server/idle_trim.h"
#include "host/server/logger.h"

namespace host {

struct ManageOptions {
  // Receives the layer's own log lines and gRPC's; nullptr: Logger::Default().
  Logger* logger = nullptr;
  // The plug-in's own work for idle stretches, beside the layer's trims and releases: each runs
  // once the process has been idle (no call running) for its delay, on the idle thread.
  std::vector<IdleTrimmer::Stage> idle_work;
};

// Once no call has run for this long, the plug-in frees the buffers its pools keep for the next
// calls (base::ReleasePooledBuffers) and gives the allocator's free memory back (a dashboard
// refreshing every few seconds keeps them).
inline constexpr std::chrono::seconds kIdleReleaseDelay{10};

// Serves until the host ends the plug-in. Fails if the server cannot be set up.
base::Error Manage(const std::string& plugin_id, InstanceFactory factory,
                   const ManageOptions& options = {});

}  // namespace host
