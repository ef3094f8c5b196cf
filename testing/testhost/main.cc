// testhost: plays Grafana for one plug-in process from the command line.
//
//   testhost [options] <executable> <call>...
//
// Starts the executable as the host does, runs the calls in order, prints each answer, then asks
// the plug-in to shut down and reports its exit status. Calls:
//   health                        gRPC health check of service "plugin"
//   checkhealth                   the data source's health check
//   metrics                       the plug-in's metrics (first lines)
//   resource <METHOD> <path> <body>
//   query <queryJSON>             one panel query (refId A) over the last hour
// Options (the data source's settings): --url U, --json J, --secret key=value, --id N,
//   --uid U, --format arrow|json. --log yes prints the plug-in's log lines at the end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "testing/testhost/testhost.h"

namespace {

// Returns 2, so a caller can tell a bad command line from the 1 that main returns for a failed
// start, a failed call or a non-zero plug-in exit.
int Usage() {
  std::cerr << "usage: testhost [--url U] [--json J] [--secret k=v]... [--id N] [--uid U]\n"
               "                [--format arrow|json] [--log yes] <executable> <call>...\n"
               "calls: health | checkhealth | metrics | resource <METHOD> <path> <body> |\n"
               "       query <queryJSON>\n";
  return 2;
}

// Takes the number carried by a CheckHealth answer: 0 or a number outside 1 and 2 prints as
// UNKNOWN.
const char* HealthStatusName(int s) {
  switch (s) {
    case 1:
      return "OK";
    case 2:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

int main(int argc, char** argv) {
  testhost::DataSource ds;
  pluginv2::DataFrameFormat format = pluginv2::JSON;
  bool show_log = false;
  int i = 1;
  // Options are pairs that must come before the executable; the first word without a leading "--"
  // ends the loop. With `--id 7 ./plug health`, i goes from 1 to 3 and argv[3] is the executable.
  // An option without a value is a usage error.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string val = argv[++i];
    if (opt == "--url") {
      ds.url = val;
    } else if (opt == "--json") {
      ds.json = val;
    } else if (opt == "--secret") {
      // Splits at the first '=', so the secret itself may contain more of them: "token=a=b" stores
      // "a=b" under "token". A repeated key keeps its last value.
      size_t eq = val.find('=');
      if (eq == std::string::npos) return Usage();
      ds.secure[val.substr(0, eq)] = val.substr(eq + 1);
    } else if (opt == "--id") {
      ds.id = std::stoll(val);
    } else if (opt == "--uid") {
      ds.uid = val;
    } else if (opt == "--log") {
      show_log = val == "yes";
    } else if (opt == "--format") {
      // Any value other than "arrow" selects JSON.
      format = val == "arrow" ? pluginv2::ARROW : pluginv2::JSON;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  std::string exe = argv[i++];

  auto started = testhost::PluginProcess::Start({exe, {}, true, std::chrono::seconds(20)});
  if (!started.ok()) {
    std::cerr << "testhost: " << started.error().ToString() << "\n";
    return 1;
  }
  // The first dereference opens the result, the second the unique_ptr inside it. `started` keeps
  // ownership, so each later return from main runs the destructor, which kills a plug-in that is
  // still running.
  testhost::PluginProcess& p = **started;
  // The raw line still has its newline, so none is added.
  std::cout << "handshake: " << p.handshake().line;
  pluginv2::PluginContext ctx = testhost::DataSourceContext(ds);

  int failures = 0;
  while (i < argc) {
    std::string call = argv[i++];
    // A ClientContext serves a single RPC, so each turn makes a new one. The "resource" call
    // leaves it unused, because CallResource builds its own with a 30 second deadline.
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(60));
    if (call == "health") {
      grpc::health::v1::HealthCheckRequest req;
      req.set_service("plugin");
      grpc::health::v1::HealthCheckResponse resp;
      grpc::Status st = p.health().Check(&cc, req, &resp);
      std::cout << "health: "
                << (st.ok()
                        ? grpc::health::v1::HealthCheckResponse::ServingStatus_Name(resp.status())
                        : "rpc error: " + st.error_message())
                << "\n";
      // Only a failed RPC counts: an answer such as NOT_SERVING is printed but leaves `failures`
      // as it was. The same holds for an ERROR from checkhealth and an error inside a query
      // response.
      failures += !st.ok();
    } else if (call == "checkhealth") {
      pluginv2::CheckHealthRequest req;
      *req.mutable_plugincontext() = ctx;
      pluginv2::CheckHealthResponse resp;
      grpc::Status st = p.diagnostics().CheckHealth(&cc, req, &resp);
      if (st.ok()) {
        std::cout << "checkhealth: " << HealthStatusName(resp.status()) << " " << resp.message()
                  << "\n";
      } else {
        std::cout << "checkhealth: rpc error: " << st.error_message() << "\n";
        ++failures;
      }
    } else if (call == "metrics") {
      pluginv2::CollectMetricsRequest req;
      pluginv2::CollectMetricsResponse resp;
      grpc::Status st = p.diagnostics().CollectMetrics(&cc, req, &resp);
      std::cout << "metrics:\n" << resp.metrics().prometheus();
      failures += !st.ok();
    } else if (call == "resource") {
      // Three words must follow "resource", so a call without a body still needs an empty
      // argument. With i at 3, argc must be at least 6.
      if (i + 3 > argc) return Usage();
      std::string method = argv[i++];
      std::string path = argv[i++];
      std::string body = argv[i++];
      testhost::ResourceReply r = testhost::CallResource(p, ctx, method, path, body);
      std::cout << "resource " << method << " " << path << ": ";
      if (!r.status.ok()) {
        std::cout << "rpc error: " << r.status.error_message() << "\n";
        ++failures;
        continue;
      }
      // One reply may arrive as several messages. The code is printed only when it is not 0 and
      // bodies get no separator, so the pieces of a split body join up.
      for (const auto& m : r.messages) {
        if (m.code() != 0) std::cout << m.code() << " ";
        for (const auto& [name, list] : m.headers()) {
          for (const auto& v : list.values()) std::cout << "[" << name << ": " << v << "] ";
        }
        std::cout << m.body();
      }
      std::cout << "\n";
    } else if (call == "query") {
      if (i >= argc) return Usage();
      auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      pluginv2::QueryDataRequest req;
      *req.mutable_plugincontext() = ctx;
      // The same format decides below whether frames are printed: Arrow frames are binary, so only
      // their count is shown.
      req.set_format(format);
      *req.add_queries() = testhost::Query("A", argv[i++], now - 3600 * 1000, now);
      pluginv2::QueryDataResponse resp;
      grpc::Status st = p.data().QueryData(&cc, req, &resp);
      if (!st.ok()) {
        std::cout << "query: rpc error: " << st.error_message() << "\n";
        ++failures;
        continue;
      }
      for (const auto& [ref, dr] : resp.responses()) {
        std::cout << "query " << ref << ": status " << dr.status();
        if (!dr.error().empty()) std::cout << " error: " << dr.error();
        std::cout << ", " << dr.frames_size() << " frame(s)\n";
        if (format == pluginv2::JSON) {
          for (const auto& f : dr.frames()) std::cout << "  " << f << "\n";
        }
      }
    } else {
      // Call names are checked when their turn comes, so the calls before an unknown one have
      // already run and printed.
      return Usage();
    }
  }

  grpc::ClientContext cc;
  // The result of Shutdown is ignored because the process may be gone before its reply arrives;
  // Wait decides whether it really ended.
  testhost::SetDeadline(cc, std::chrono::seconds(2));
  plugin::Empty empty;
  plugin::Empty reply;
  (void)p.controller().Shutdown(&cc, empty, &reply);
  // On a timeout main returns 1 and the destructor kills the process. On success the output
  // readers have finished, so the log printed below is complete.
  auto status = p.Wait(std::chrono::seconds(5));
  if (!status.ok()) {
    std::cerr << "testhost: " << status.error().ToString() << "\n";
    return 1;
  }
  std::cout << "plug-in exited with status " << *status << "\n";
  if (show_log) {
    std::cout << "plug-in log (stderr):\n";
    for (const std::string& line : p.StderrLines()) std::cout << "  " << line << "\n";
  }
  return (*status == 0 && failures == 0) ? 0 : 1;
}
