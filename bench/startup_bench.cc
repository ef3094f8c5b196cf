// Start-up of the plug-in process as Grafana sees it: from the exec to the handshake line on its
// stdout. The self-contained executable of the dist folder and the dynamically linked one of
// this build are started in turn, 20 times each (so that the machine's drift falls on both
// alike), beside a baseline in the same run: /bin/echo printing a handshake-like line, the cost
// of any process start here.
//
// Reported:
//   static_ms, dynamic_ms, echo_ms   median start to first line (milliseconds)
//   static_x_dynamic                 static_ms / dynamic_ms
//   static_x_echo, dynamic_x_echo    each / echo_ms
//
//   startup_bench [--static PATH] [--dynamic PATH] [--starts N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_static = ZO_STATIC_EXE;
std::string g_dynamic = ZO_DYNAMIC_EXE;
int g_starts = 20;

// Milliseconds from the spawn of `argv` to the first newline on its stdout; -1 on failure. The
// process is then asked to stop (SIGTERM, as a host's kill would) and reaped.
double StartToFirstLine(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  double ms = -1;
  if (rc == 0) {
    char buf[512];
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      if (std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        break;
      }
    }
    ::kill(pid, SIGTERM);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
  }
  ::close(out[0]);
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

void BM_StartToHandshake(benchmark::State& state) {
  char tmpl[] = "/tmp/zo-startup-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string socketDir = tmpl;
  // The host's variables; the sockets go to a folder of this run.
  const std::vector<std::string> env = {"grafana_plugin_type=datasource",
                                        "PLUGIN_PROTOCOL_VERSIONS=2",
                                        "PLUGIN_MIN_PORT=10000",
                                        "PLUGIN_MAX_PORT=25000",
                                        "PLUGIN_UNIX_SOCKET_DIR=" + socketDir,
                                        "PATH=/usr/bin:/bin"};
  std::vector<double> statics, dynamics, echoes;
  for (auto _ : state) {
    for (int i = 0; i < g_starts; ++i) {
      double s = StartToFirstLine({g_static}, env);
      double d = StartToFirstLine({g_dynamic}, env);
      double e = StartToFirstLine({"/bin/echo", "1|2|unix|/tmp/plugin1|grpc|"}, env);
      if (s < 0 || d < 0 || e < 0) {
        state.SkipWithError("a process gave no first line (is the dist folder built?)");
        break;
      }
      statics.push_back(s);
      dynamics.push_back(d);
      echoes.push_back(e);
    }
  }
  std::filesystem::remove_all(socketDir);
  if (statics.empty()) return;
  const double s = Median(statics), d = Median(dynamics), e = Median(echoes);
  state.counters["static_ms"] = s;
  state.counters["dynamic_ms"] = d;
  state.counters["echo_ms"] = e;
  state.counters["static_x_dynamic"] = s / d;
  state.counters["static_x_echo"] = s / e;
  state.counters["dynamic_x_echo"] = d / e;
}

BENCHMARK(BM_StartToHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--static") == 0 && i + 1 < argc) {
      g_static = argv[++i];
    } else if (std::strcmp(argv[i], "--dynamic") == 0 && i + 1 < argc) {
      g_dynamic = argv[++i];
    } else if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc) {
      g_starts = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::fprintf(stderr, "static: %s\ndynamic: %s\n", g_static.c_str(), g_dynamic.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
