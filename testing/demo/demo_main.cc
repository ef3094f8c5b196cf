// zo_demo: a dashboard's worth of calls through the plug-in, shown in the terminal.
//
//   zo_demo --plugin PATH [--data FILE] [--logs-view COMMAND] [--show-log]
//
// Starts the mock Orva service on 127.0.0.1 with the sample project (FILE, by default the
// committed sample_logs.json), starts the plug-in executable PATH exactly as Grafana starts it,
// and sends it what a dashboard sends: a health check, the project and log-pool pick-lists, a
// template-variable query and panel queries in each format. Frames come back as JSON data frames
// and are printed as aligned tables; time series also as a small text chart. Then searches as
// Explore sends them: their frames go, as a JSON list of views, to the standard input of COMMAND
// (the frontend's logs-view script, which shapes them with the data source's own code and prints
// them as Grafana's logs view shows them); without --logs-view they are printed as tables.
// --show-log prints the plug-in's own log lines at the end.
//
// Exit status 0 when every call answered as expected, 1 otherwise.
#include <signal.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "sdk/orva/json_writer.h"
#include "testing/demo/frame_print.h"
#include "testing/mockorva/mock_orva.h"
#include "testing/testhost/testhost.h"

namespace {

// The sample's hour: 2026-12-14 09:00 to 10:00 UTC.
constexpr int64_t kFromMs = 1797238800000;
constexpr int64_t kToMs = 1797242400000;
constexpr char kKeyId[] = "demo-access-key-id";
constexpr char kSecret[] = "demo-access-key-secret";

const char* Bold() { return isatty(1) ? "\033[1m" : ""; }
const char* Plain() { return isatty(1) ? "\033[0m" : ""; }

void Section(int n, const std::string& title) {
  std::cout << "\n" << Bold() << "== " << n << ". " << title << Plain() << "\n";
}

// The JSON text `body` as a short list: ["a", "b"] of the values under `key`.
std::string ListOf(const std::string& body, const char* key) {
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.parse(simdjson::padded_string(body)).get_array().get(list)) return body;
  std::string out;
  for (simdjson::dom::element e : list) {
    std::string_view v;
    if (e[key].get_string().get(v)) continue;
    out += out.empty() ? "" : ", ";
    out += std::string(v);
  }
  return out.empty() ? "(none)" : out;
}

struct Demo {
  testhost::PluginProcess& plugin;
  testhost::DataSource ds;
  int failures = 0;

  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::cout << "  !! unexpected: " << what << "\n";
  }

  testhost::ResourceReply Resource(const std::string& method, const std::string& path,
                                   const std::string& body) {
    std::cout << "  " << method << " resources/" << path << (body.empty() ? "" : "  " + body)
              << "\n";
    testhost::ResourceReply r =
        testhost::CallResource(plugin, testhost::DataSourceContext(ds), method, path, body);
    if (!r.status.ok() || r.messages.empty()) {
      Expect(false, "resource call failed: " + r.status.error_message());
      return r;
    }
    std::cout << "  -> " << r.messages[0].code() << "  " << r.messages[0].body() << "\n";
    return r;
  }

  void Health() {
    pluginv2::CheckHealthRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    pluginv2::CheckHealthResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(30));
    grpc::Status st = plugin.diagnostics().CheckHealth(&cc, req, &resp);
    Expect(st.ok(), "health check call failed: " + st.error_message());
    std::cout << "  status " << pluginv2::CheckHealthResponse::HealthStatus_Name(resp.status())
              << ", message \"" << resp.message() << "\"\n";
    Expect(resp.status() == pluginv2::CheckHealthResponse::OK, "health status not OK");
  }

  // One query call of the given queries (each with a ref_id and a query model) over the demo's
  // hour.
  template <typename Q>
  pluginv2::QueryDataResponse Call(const std::vector<Q>& queries) {
    pluginv2::QueryDataRequest req;
    *req.mutable_plugincontext() = testhost::DataSourceContext(ds);
    req.set_format(pluginv2::JSON);
    for (const Q& q : queries)
      *req.add_queries() = testhost::Query(q.ref_id, q.json, kFromMs, kToMs);
    pluginv2::QueryDataResponse resp;
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(60));
    grpc::Status st = plugin.data().QueryData(&cc, req, &resp);
    Expect(st.ok(), "query call failed: " + st.error_message());
    return resp;
  }

  struct Panel {
    std::string ref_id, title, json;
    bool chart;
    bool expect_error;
  };

  void Queries(const std::vector<Panel>& panels) {
    const pluginv2::QueryDataResponse resp = Call(panels);
    for (const Panel& p : panels) {
      std::cout << "\n  " << Bold() << "[" << p.ref_id << "] " << p.title << Plain() << "\n";
      std::cout << "  query model: " << p.json << "\n";
      auto it = resp.responses().find(p.ref_id);
      if (it == resp.responses().end()) {
        Expect(false, "no answer for " + p.ref_id);
        continue;
      }
      const pluginv2::DataResponse& dr = it->second;
      if (!dr.error().empty()) {
        std::cout << "  -> status " << dr.status() << ", error \"" << dr.error() << "\"\n";
        Expect(p.expect_error, "query failed");
        continue;
      }
      Expect(!p.expect_error, "query did not fail");
      std::vector<host::Frame> frames;
      for (const std::string& bytes : dr.frames()) {
        base::Result<host::Frame> f = demo::DecodeFrameJSON(bytes);
        if (!f.ok()) {
          Expect(false, f.error().ToString());
          continue;
        }
        frames.push_back(std::move(f).value());
      }
      for (const host::Frame& f : frames) {
        std::cout << "  frame \"" << f.name << "\""
                  << (f.meta && !f.meta->type.empty() ? ", type " + f.meta->type : "") << ", "
                  << f.fields.size() << " fields\n";
        if (f.meta && f.meta->type == "numeric-wide") {
          demo::PrintCategories(f, std::cout);
        } else {
          demo::PrintTable(f, std::cout, p.chart ? 8 : 15);
        }
      }
      if (p.chart) {
        std::cout << "\n";
        demo::PrintChart(frames, std::cout);
      }
    }
  }

  // A search as Grafana's frontend sends it from `app`, and how many of its lines to show.
  struct LogsView {
    std::string ref_id, title, app, json;
    int max_rows;
  };

  // Runs the searches in one call and hands their frames to `command` as a JSON list of views
  // (see the top of this file); prints them as tables when there is no command.
  void Logs(const std::vector<LogsView>& views, const std::string& command) {
    const pluginv2::QueryDataResponse resp = Call(views);

    std::string list = "[";
    for (const LogsView& v : views) {
      auto it = resp.responses().find(v.ref_id);
      if (it == resp.responses().end() || !it->second.error().empty()) {
        Expect(false, "no frames for " + v.ref_id);
        continue;
      }
      if (list.size() > 1) list += ",\n";
      list += "{\"title\":";
      orva::AppendJsonString(list, "[" + v.ref_id + "] " + v.title);
      list += ",\"app\":";
      orva::AppendJsonString(list, v.app);
      list +=
          ",\"maxRows\":" + std::to_string(v.max_rows) + ",\"query\":" + v.json + ",\"frames\":[";
      for (int i = 0; i < it->second.frames_size(); ++i) {
        if (i > 0) list += ",";
        list += it->second.frames(i);
      }
      list += "]}";
      if (command.empty()) {
        std::cout << "\n  " << Bold() << "[" << v.ref_id << "] " << v.title << Plain() << "\n";
        for (const std::string& bytes : it->second.frames()) {
          base::Result<host::Frame> f = demo::DecodeFrameJSON(bytes);
          if (f.ok()) demo::PrintTable(*f, std::cout, static_cast<size_t>(v.max_rows));
        }
      }
    }
    list += "]\n";
    if (command.empty()) return;

    std::cout << "  (the frames as the plug-in answered them, shaped by the frontend's own code: "
              << command << ")\n";
    std::cout.flush();
    // A view command that ends early must not end the demo with SIGPIPE.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    FILE* pipe = popen(command.c_str(), "w");
    bool written = pipe != nullptr && fwrite(list.data(), 1, list.size(), pipe) == list.size();
    int status = pipe != nullptr ? pclose(pipe) : -1;
    sigaction(SIGPIPE, &old, nullptr);
    Expect(written && WIFEXITED(status) && WEXITSTATUS(status) == 0,
           "the logs view command failed: " + command);
  }
};

std::string DefaultData() {
  const char* src = std::getenv("ZO_SOURCE_DIR");
  return std::string(src ? src : ".") + "/testing/demo/sample_logs.json";
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin_path, data = DefaultData(), logs_view;
  bool show_log = false;
  const char* usage =
      "usage: zo_demo --plugin PATH [--data FILE] [--logs-view COMMAND] [--show-log]\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      plugin_path = argv[++i];
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "--logs-view" && i + 1 < argc) {
      logs_view = argv[++i];
    } else if (a == "--show-log") {
      show_log = true;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (plugin_path.empty()) {
    std::cerr << usage;
    return 2;
  }

  mockorva::Config config;
  config.accessKeyId = kKeyId;
  config.accessKeySecret = kSecret;
  config.dataFile = data;
  mockorva::MockOrva mock(config);
  if (base::Error err = mock.Start(); !err.ok()) {
    std::cerr << "demo: mock Orva service: " << err.ToString() << "\n";
    return 1;
  }
  std::cout << Bold() << "Mock Orva service" << Plain() << " on " << mock.DirectEndpoint()
            << " (sample data: " << data << ")\n";

  auto started = testhost::PluginProcess::Start({plugin_path, {}, true, std::chrono::seconds(30)});
  if (!started.ok()) {
    std::cerr << "demo: starting the plug-in: " << started.error().ToString() << "\n";
    return 1;
  }
  testhost::PluginProcess& plugin = **started;
  std::cout << Bold() << "Plug-in" << Plain() << " " << plugin_path << "\n  pid " << plugin.pid()
            << ", handshake " << plugin.handshake().line;

  testhost::DataSource ds;
  ds.uid = "orva-demo";
  ds.name = "Orva (demo)";
  ds.url = mock.DirectEndpoint();
  ds.secure = {{"accessKeyId", kKeyId}, {"accessKeySecret", kSecret}};
  Demo demo{plugin, ds};

  Section(1, "Health check (the data source's \"Save & test\")");
  demo.Health();

  Section(2, "Project pick-list");
  auto projects = demo.Resource("GET", "projects", "");
  if (!projects.messages.empty())
    std::cout << "  projects: " << ListOf(projects.messages[0].body(), "value") << "\n";

  Section(3, "Log-pool pick-list of demo-shop");
  auto pools = demo.Resource("POST", "logpools", R"({"project":"demo-shop"})");
  if (!pools.messages.empty())
    std::cout << "  log pools: " << ListOf(pools.messages[0].body(), "value") << "\n";

  Section(4, "Template variable $host");
  const std::string range =
      "\"from\":\"" + std::to_string(kFromMs) + "\",\"to\":\"" + std::to_string(kToMs) + "\"";
  auto hosts = demo.Resource("POST", "variable",
                             R"({"query":"* | select distinct host","project":"demo-shop",)"
                             R"("logpool":"nginx-access-hosts",)" +
                                 range + "}");
  if (!hosts.messages.empty())
    std::cout << "  values: " << ListOf(hosts.messages[0].body(), "text") << "\n";

  Section(5, "Panel queries, 2026-12-14 09:00 to 10:00 UTC");
  std::cout
      << "  (the mock service does not run the SQL part of a query: each panel reads a log pool\n"
         "   that holds what its query returns from the real service)\n";
  demo.Queries({
      {"A", "Logs panel: raw search as a table",
       R"({"queryText":"*","project":"demo-shop","logpool":"nginx-access","format":"table","panelPluginId":"table"})",
       false, false},
      {"B", "Time series panel: requests and p95 latency per host, 5-minute buckets",
       R"({"queryText":"* | select date_trunc('minute', __time__, 300) as time, host, count(*) as requests, approx_percentile(latency_ms, 0.95) as p95_latency_ms group by time, host order by time","project":"demo-shop","logpool":"nginx-access-5m-by-host","format":"auto","panelPluginId":"timeseries"})",
       true, false},
      {"C", "Pie chart panel: requests per status code",
       R"({"queryText":"* | select status, count(*) as count group by status","project":"demo-shop","logpool":"nginx-access-by-status","format":"auto","panelPluginId":"piechart"})",
       false, false},
      {"D", "A query without a log pool",
       R"({"queryText":"*","project":"demo-shop","logpool":" ","format":"table"})", false, true},
  });

  Section(6, "Logs in Explore, 2026-12-14 09:00 to 10:00 UTC");
  std::cout << "  (the backend answers tables; the frontend shapes them for the logs view)\n";
  demo.Logs(
      {
          {"E", "Explore, format Auto: application logs", "explore",
           R"({"queryText":"*","project":"demo-shop","logpool":"app-logs","format":"auto","panelPluginId":""})",
           20},
          {"F", "Explore, format Auto: worker logs, columns msg and severity", "explore",
           R"({"queryText":"*","project":"demo-shop","logpool":"worker-logs","format":"auto","panelPluginId":""})",
           20},
          {"G", "Explore, format Logs: access logs, no message column", "explore",
           R"({"queryText":"*","project":"demo-shop","logpool":"nginx-access","format":"logs","panelPluginId":""})",
           1},
          {"H", "Explore, format Auto: requests per host, an aggregation", "explore",
           R"({"queryText":"* | select date_trunc('minute', __time__, 300) as time, host, count(*) as requests group by time, host","project":"demo-shop","logpool":"nginx-access-5m-by-host","format":"auto","panelPluginId":""})",
           3},
      },
      logs_view);

  if (show_log) {
    Section(7, "The plug-in's log lines (stderr)");
    for (const std::string& line : plugin.StderrLines()) std::cout << "  " << line << "\n";
  }

  {
    grpc::ClientContext cc;
    testhost::SetDeadline(cc, std::chrono::seconds(5));
    plugin::Empty in, out;
    plugin.controller().Shutdown(&cc, in, &out);
    base::Result<int> status = plugin.Wait(std::chrono::seconds(5));
    demo.Expect(status.ok() && *status == 0, "plug-in did not exit cleanly");
  }
  mock.Stop();

  std::cout << "\n"
            << Bold() << (demo.failures == 0 ? "All calls answered." : "Some calls failed.")
            << Plain() << "\n";
  return demo.failures == 0 ? 0 : 1;
}
