/*
 * Starts a plug-in process with its output on pipes, reads the handshake from its stdout and makes
 * gRPC stubs for the address found there. Two reader threads per process drain stdout and stderr
 * into fields guarded by one mutex, and a condition variable tells Start when the first line is
 * complete or stdout has closed. Wait or the destructor reaps the child and joins those threads.
 * RunToExit shares the spawning code but drains both pipes on the calling thread. The remaining
 * functions fill in requests and make single calls through the stubs.
 */
#include "testing/testhost/testhost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testhost {
namespace {

// Keeps empty fields and returns at least one part: "1|2|unix|/tmp/p|grpc|" gives six, the last
// one empty.
std::vector<std::string> SplitBars(std::string_view line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    parts.emplace_back(line.substr(start, bar == std::string_view::npos ? line.npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return parts;
}

// Without this the handshake's newline would stick to its last field, turning "grpc" into
// "grpc\n". Text made only of blanks becomes "".
std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// The environment of a child: ours, then the launcher's variables, then the overrides.
std::vector<std::string> ChildEnv(const std::map<std::string, std::string>& overrides,
                                  bool as_host) {
  // A map keeps one entry per name, so each later assignment replaces an earlier one instead of
  // adding a duplicate.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // Removed even when it was inherited, so a run with `as_host` false does not look like a host
  // launch by accident. An override can still put it back.
  env.erase("grafana_plugin_type");
  if (as_host) {
    env["grafana_plugin_type"] = "datasource";
    env["PLUGIN_PROTOCOL_VERSIONS"] = "2";
    env["PLUGIN_MIN_PORT"] = "10000";
    env["PLUGIN_MAX_PORT"] = "25000";
  }
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The descriptors are the read ends of the child's pipes. Whoever receives this must close both
// and reap the pid.
struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// Runs `executable` (through `launcher` when it is not empty, see Launch).
base::Result<Spawned> Spawn(const std::string& executable, const std::vector<std::string>& env,
                            const std::vector<std::string>& launcher = {}) {
  const std::string& program = launcher.empty() ? executable : launcher.front();
  // Only the program that is run directly is checked. With a launcher, `executable` may be a path
  // that exists only inside the launcher's root.
  if (::access(program.c_str(), X_OK) != 0) {
    return base::MakeError("not an executable file: " + program);
  }
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these descriptors out of spawned programs; a stray copy of a write end would
  // stop the reader from ever seeing the end. The copies that dup2 makes at 1 and 2 do not carry
  // the flag, so the child keeps its stdout and stderr.
  if (::pipe2(out, O_CLOEXEC) != 0) return base::MakeError("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::MakeError("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // The pointers borrow from `launcher`, `executable` and `env`, which must stay unchanged until
  // posix_spawn returns. Launcher {"chroot", "/r"} with executable "/p" gives the words chroot,
  // /r, /p.
  std::vector<char*> argv;
  for (const auto& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The parent then gives up its write ends whether or not the spawn worked: while one is open
  // here, reading the pipe would not reach its end.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return base::MakeError("could not start " + program + ": " + std::strerror(rc));
  }
  return Spawned{pid, out[0], err[0]};
}

// Reads `fd` to its end, handing each chunk to `on_chunk` with `mu` held, then closes it.
template <typename OnChunk>
void ReadToEnd(int fd, std::mutex& mu, OnChunk on_chunk) {
  char buf[4096];
  for (;;) {
    // The read happens without the lock, so a silent child does not block callers of StderrLines
    // or StdoutAfterHandshake.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that every write end is closed; a read error other than EINTR ends the loop in the
    // same way.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu);
    on_chunk(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
}

// Follows the shell's convention for signals: a process killed by SIGKILL (9) gives 137.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

base::Result<Handshake> ParseHandshake(std::string_view line) {
  Handshake h;
  h.line = std::string(line);
  std::vector<std::string> parts = SplitBars(Trim(line));
  // Network and address are the third and fourth fields, so a shorter line cannot be a handshake.
  // Errors quote the raw line to show what the plug-in really printed.
  if (parts.size() < 4) return base::MakeError("Unrecognized remote plugin message: " + h.line);
  // stoi throws on text that is not a number and on one too large for int; both become an ordinary
  // error.
  try {
    h.core_version = std::stoi(parts[0]);
    h.app_version = std::stoi(parts[1]);
  } catch (...) {
    return base::MakeError("bad protocol version in handshake: " + h.line);
  }
  if (h.core_version != 1) return base::MakeError("incompatible core API version: " + h.line);
  if (h.app_version != 2) return base::MakeError("incompatible API version: " + h.line);
  h.network = parts[2];
  h.address = parts[3];
  // A line of four fields means "netrpc", so "1|2|unix|/tmp/p" parses but is refused by the
  // protocol check below.
  h.protocol = parts.size() > 4 ? parts[4] : "netrpc";
  h.cert = parts.size() > 5 ? parts[5] : "";
  if (h.network != "unix" && h.network != "tcp") {
    return base::MakeError("unknown address type: " + h.address);
  }
  if (h.protocol != "grpc") {
    return base::MakeError("unsupported plugin protocol \"" + h.protocol + "\". Supported: [grpc]");
  }
  return h;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(const StartOptions& options,
                                                                  const Launch& launch) {
  ASSIGN_OR_RETURN(Spawned sp, Spawn(options.executable, ChildEnv(options.env, options.as_host),
                                     launch.launcher));
  // Owning the process from here on means that each early return below kills the child and joins
  // its readers through the destructor.
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->pid_ = sp.pid;
  // The threads hold a plain pointer to the object. It stays valid when the unique_ptr is moved to
  // the caller, and the destructor joins them before the fields go away.
  p->out_reader_ = std::thread([pp = p.get(), fd = sp.out_fd] { pp->ReadStdout(fd); });
  p->err_reader_ = std::thread([pp = p.get(), fd = sp.err_fd] { pp->ReadStderr(fd); });

  std::string line;
  {
    std::unique_lock<std::mutex> lock(p->mu_);
    // Waking on a closed stdout as well reports a plug-in that dies early at once, not after the
    // full timeout. On an error return the lock is released before `p` is destroyed, which matters
    // because the readers need `mu_` to finish.
    bool got = p->cv_.wait_for(lock, options.handshake_timeout,
                               [&] { return p->handshake_seen_ || p->stdout_closed_; });
    if (!got) return base::MakeError("timeout while waiting for plugin to start");
    if (!p->handshake_seen_) return base::MakeError("plugin exited before we could connect");
    line = p->first_line_;
  }
  ASSIGN_OR_RETURN(p->handshake_, ParseHandshake(line));
  // The socket path is as the plug-in sees it, so the root goes in front: root "/tmp/root" and
  // address "/tmp/p" give "unix:/tmp/root/tmp/p". A tcp address is used as it is.
  std::string target = p->handshake_.network == "unix"
                           ? "unix:" + launch.root + p->handshake_.address
                           : p->handshake_.address;
  grpc::ChannelArguments args;
  // -1 lifts gRPC's limit on message size, so large query results are not refused on this side.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  // A gRPC channel connects lazily, so a successful Start proves the handshake but not yet a
  // working connection; the first call shows that.
  p->channel_ = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  p->data_ = pluginv2::Data::NewStub(p->channel_);
  p->diagnostics_ = pluginv2::Diagnostics::NewStub(p->channel_);
  p->resource_ = pluginv2::Resource::NewStub(p->channel_);
  p->stream_ = pluginv2::Stream::NewStub(p->channel_);
  p->controller_ = plugin::GRPCController::NewStub(p->channel_);
  p->health_ = grpc::health::v1::Health::NewStub(p->channel_);
  return p;
}

PluginProcess::~PluginProcess() {
  // The kill must come before the joins, because a reader ends only when the child's ends of the
  // pipes close. Once reaped, the pid may belong to another process and must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void PluginProcess::ReadStdout(int fd) {
  ReadToEnd(fd, mu_, [this](std::string_view chunk) {
    // Runs with `mu_` held by ReadToEnd. A line may arrive in pieces: "1|2|un" and then
    // "ix|/tmp/p|grpc\nhi" leave the whole line with its newline in `first_line_` and "hi" in
    // `stdout_rest_`.
    if (handshake_seen_) {
      stdout_rest_.append(chunk);
      return;
    }
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      first_line_.append(chunk);
      return;
    }
    first_line_.append(chunk.substr(0, nl + 1));
    stdout_rest_.append(chunk.substr(nl + 1));
    handshake_seen_ = true;
    cv_.notify_all();
  });
  // Reached at the end of stdout. If no newline ever came, `handshake_seen_` is still false and
  // Start reports that the plug-in exited.
  std::lock_guard<std::mutex> lock(mu_);
  stdout_closed_ = true;
  cv_.notify_all();
}

void PluginProcess::ReadStderr(int fd) {
  ReadToEnd(fd, mu_, [this](std::string_view chunk) {
    // A chunk can end in the middle of a line, so the tail waits for the next one: "a\nb" stores
    // "a" and keeps "b".
    stderr_partial_.append(chunk);
    size_t nl;
    while ((nl = stderr_partial_.find('\n')) != std::string::npos) {
      stderr_lines_.push_back(stderr_partial_.substr(0, nl));
      stderr_partial_.erase(0, nl + 1);
    }
  });
  std::lock_guard<std::mutex> lock(mu_);
  // Last words without a newline still count as a line, as when a process dies while writing.
  if (!stderr_partial_.empty()) stderr_lines_.push_back(std::move(stderr_partial_));
  stderr_partial_.clear();
}

void PluginProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

base::Result<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls return the stored status.
  if (reaped_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int ws = 0;
    // WNOHANG makes this a poll every 10 ms. It comes before the deadline check, so a zero timeout
    // still looks once. A timeout leaves the process running, and Wait may be called again.
    pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      exit_status_ = StatusOf(ws);
      // The pipes close with the process: wait for the readers so every line is in.
      if (out_reader_.joinable()) out_reader_.join();
      if (err_reader_.joinable()) err_reader_.join();
      return exit_status_;
    }
    if (r < 0 && errno != EINTR) return base::MakeError("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::MakeError("plug-in process still running after the timeout");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> PluginProcess::StderrLines() const {
  // Returns a copy made under the lock, since the reader thread may still be adding lines.
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_lines_;
}

std::string PluginProcess::StdoutAfterHandshake() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_rest_;
}

base::Result<RunResult> RunToExit(const std::string& executable,
                                  const std::map<std::string, std::string>& env,
                                  std::chrono::milliseconds timeout) {
  ASSIGN_OR_RETURN(Spawned sp, Spawn(executable, ChildEnv(env, /*as_host=*/false)));
  RunResult res;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other once that pipe is full.
  pollfd fds[2] = {{sp.out_fd, POLLIN, 0}, {sp.err_fd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out again on each turn, so steady output or interrupted polls do not
    // extend the deadline.
    if (left.count() <= 0) break;
    int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    for (auto& f : fds) {
      // Any event leads to a read, including a hang-up without data, which then returns 0. A
      // closed pipe is marked -1, which poll skips.
      if (f.fd < 0 || f.revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(f.fd);
        f.fd = -1;
        --open;
        continue;
      }
      (f.fd == sp.out_fd ? res.out : res.err).append(buf, static_cast<size_t>(n));
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // A pipe still open here means the time ran out or poll failed. The child is killed and reaped,
  // and the output gathered so far is dropped.
  if (open > 0) {
    ::kill(sp.pid, SIGKILL);
    int ws = 0;
    ::waitpid(sp.pid, &ws, 0);
    return base::MakeError("process did not end within the timeout");
  }
  int ws = 0;
  ::waitpid(sp.pid, &ws, 0);
  res.status = StatusOf(ws);
  return res;
}

pluginv2::PluginContext DataSourceContext(const DataSource& ds) {
  pluginv2::PluginContext pc;
  pc.set_orgid(1);
  pc.set_pluginid(kPluginID);
  pc.set_pluginversion("1.0.0");
  auto* s = pc.mutable_datasourceinstancesettings();
  s->set_id(ds.id);
  s->set_uid(ds.uid);
  s->set_name(ds.name);
  s->set_url(ds.url);
  s->set_jsondata(ds.json);
  // The secrets travel in their own map, apart from the JSON settings.
  for (const auto& [k, v] : ds.secure) (*s->mutable_decryptedsecurejsondata())[k] = v;
  s->set_lastupdatedms(ds.last_updated_ms);
  return pc;
}

pluginv2::DataQuery Query(const std::string& ref_id, const std::string& json, int64_t from_ms,
                          int64_t to_ms) {
  pluginv2::DataQuery q;
  q.set_refid(ref_id);
  q.set_json(json);
  // Point limit and interval are fixed, whatever the length of the time range.
  q.set_maxdatapoints(1000);
  q.set_intervalms(1000);
  q.mutable_timerange()->set_fromepochms(from_ms);
  q.mutable_timerange()->set_toepochms(to_ms);
  return q;
}

grpc::Status QueryData(PluginProcess& p, const pluginv2::PluginContext& ctx,
                       const std::vector<std::string>& jsons, int64_t from_ms, int64_t to_ms,
                       pluginv2::QueryDataResponse* resp, std::chrono::milliseconds timeout,
                       pluginv2::DataFrameFormat format) {
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = ctx;
  req.set_format(format);
  for (size_t i = 0; i < jsons.size(); ++i) {
    // Ids stay distinct past 26 queries, which matters because responses are keyed by them: index
    // 0 is "A", 25 is "Z", 26 is "A1" and 52 is "A2".
    std::string ref_id(1, static_cast<char>('A' + i % 26));
    if (i >= 26) ref_id += std::to_string(i / 26);
    *req.add_queries() = Query(ref_id, jsons[i], from_ms, to_ms);
  }
  grpc::ClientContext cc;
  SetDeadline(cc, timeout);
  return p.data().QueryData(&cc, req, resp);
}

grpc::Status CheckHealth(PluginProcess& p, const pluginv2::PluginContext& ctx,
                         pluginv2::CheckHealthResponse* resp, std::chrono::milliseconds timeout) {
  pluginv2::CheckHealthRequest req;
  *req.mutable_plugincontext() = ctx;
  grpc::ClientContext cc;
  SetDeadline(cc, timeout);
  return p.diagnostics().CheckHealth(&cc, req, resp);
}

ResourceReply CallResource(PluginProcess& p, const pluginv2::PluginContext& ctx,
                           const std::string& method, const std::string& path,
                           const std::string& body) {
  pluginv2::CallResourceRequest req;
  *req.mutable_plugincontext() = ctx;
  req.set_path(path);
  req.set_method(method);
  req.set_url(path);
  req.set_body(body);
  grpc::ClientContext cc;
  // The deadline covers the whole stream, not each message.
  SetDeadline(cc, std::chrono::seconds(30));
  ResourceReply out;
  auto reader = p.resource().CallResource(&cc, req);
  pluginv2::CallResourceResponse msg;
  while (reader->Read(&msg)) out.messages.push_back(msg);
  // Finish gives the final status once Read has returned false. Messages received before a failure
  // are kept, so callers must check `status` before taking the reply as complete.
  out.status = reader->Finish();
  return out;
}

void SetDeadline(grpc::ClientContext& cc, std::chrono::milliseconds timeout) {
  // gRPC takes an absolute time, so the timeout runs from this line and not from the start of the
  // RPC. Set it just before the call.
  cc.set_deadline(std::chrono::system_clock::now() + timeout);
}

}  // namespace testhost
