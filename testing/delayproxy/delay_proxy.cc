#include "testing/delayproxy/delay_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace delayproxy {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Small chunks go out as they are due: no waiting for the peer's acknowledgement first.
void SetNoDelay(int fd) {
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(port);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// One accepted connection and its upstream: two directions, each a reader that stamps every
// chunk with the time it is due and a writer that sends it then.
class DelayProxy::Connection {
 public:
  Connection(int client, int upstream, std::chrono::milliseconds oneWay,
             std::function<void()> onEnded)
      : client_(client), upstream_(upstream), oneWay_(oneWay), onEnded_(std::move(onEnded)) {
    up_.from = client_, up_.to = upstream_;
    down_.from = upstream_, down_.to = client_;
    for (Direction* d : {&up_, &down_}) {
      d->reader = std::thread([this, d] { Read(*d), ThreadEnded(); });
      d->writer = std::thread([this, d] { Write(*d), ThreadEnded(); });
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Breaks the connection off (if it still runs), joins its threads and closes its sockets.
  ~Connection() {
    Abort();
    for (Direction* d : {&up_, &down_}) {
      d->reader.join();
      d->writer.join();
    }
    close(client_);
    close(upstream_);
  }

  // Both directions have ended: the destructor will not wait.
  bool ended() const { return running_.load() == 0; }

  // Drops what is on its way and ends both directions: the writers stop waiting, and the readers'
  // sockets are shut down, which ends a blocked recv (and a blocked send).
  void Abort() {
    for (Direction* d : {&up_, &down_}) {
      std::lock_guard<std::mutex> lock(d->mu);
      d->stop = true;
      d->cv.notify_all();
    }
    shutdown(client_, SHUT_RDWR);
    shutdown(upstream_, SHUT_RDWR);
  }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    bool eof = false;
  };
  struct Direction {
    int from = -1;
    int to = -1;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Chunk> queue;  // guarded by mu, in the order read (so in order of `due`)
    bool stop = false;        // guarded by mu
    std::thread reader;
    std::thread writer;
  };

  // Reads until the end of the stream (or a failure, passed on as an end too).
  void Read(Direction& d) {
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = recv(d.from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      const Clock::time_point due = Clock::now() + oneWay_;
      std::lock_guard<std::mutex> lock(d.mu);
      if (n > 0) {
        d.queue.push_back(Chunk{due, std::string(buf, static_cast<size_t>(n)), false});
      } else {
        d.queue.push_back(Chunk{due, {}, true});
      }
      d.cv.notify_all();
      if (n <= 0) return;
    }
  }

  // Sends each chunk when it is due; an end of stream becomes a half-close of the other side.
  void Write(Direction& d) {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(d.mu);
        for (;;) {
          if (d.stop) return;
          if (d.queue.empty()) {
            d.cv.wait(lock);
            continue;
          }
          const Clock::time_point due = d.queue.front().due;
          if (Clock::now() >= due) break;
          d.cv.wait_until(lock, due);
        }
        chunk = std::move(d.queue.front());
        d.queue.pop_front();
      }
      if (chunk.eof) {
        shutdown(d.to, SHUT_WR);
        return;
      }
      if (!SendAll(d.to, chunk.bytes)) {
        // The receiver is gone: stop reading what nobody will get.
        shutdown(d.from, SHUT_RD);
        return;
      }
    }
  }

  void ThreadEnded() {
    if (running_.fetch_sub(1) == 1) onEnded_();
  }

  const int client_;
  const int upstream_;
  const std::chrono::milliseconds oneWay_;
  const std::function<void()> onEnded_;
  std::atomic<int> running_{4};
  Direction up_;    // client -> upstream
  Direction down_;  // upstream -> client
};

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds oneWay)
    : targetPort_(targetPort), oneWay_(oneWay) {}

DelayProxy::~DelayProxy() { Stop(); }

base::Error DelayProxy::Start() {
  if (listenFd_ >= 0) return base::MakeError("delay proxy already started");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::MakeError(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 128) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    std::string text = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    close(fd);
    return base::MakeError(text);
  }
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) < 0) {
    std::string text = std::string("pipe: ") + std::strerror(errno);
    close(fd);
    return base::MakeError(text);
  }
  listenFd_ = fd;
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void DelayProxy::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  Wake();
  acceptor_.join();
  std::list<std::unique_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open.swap(conns_);
  }
  for (auto& c : open) c->Abort();
  open.clear();  // joins; the threads may still Wake() until then, so the pipe closes last
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
  listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
}

void DelayProxy::Wake() {
  char byte = 1;
  (void)!write(wakeFds_[1], &byte, 1);  // a full pipe wakes the loop all the same
}

void DelayProxy::Reap() {
  std::list<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto next = std::next(it);
      if ((*it)->ended()) ended.splice(ended.end(), conns_, it);
      it = next;
    }
  }
  // Destroyed here, outside the lock: joins threads that have returned, closes the sockets.
}

void DelayProxy::AcceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      char drain[256];
      while (read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
      Reap();
    }
    if (stopping_) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;  // gone before it was taken, or out of descriptors
    ++accepted_;
    int upstream = ConnectLoopback(targetPort_);
    if (upstream < 0) {
      close(client);  // the client sees the end of the stream at once
      continue;
    }
    SetNoDelay(client);
    SetNoDelay(upstream);
    auto conn = std::make_unique<Connection>(client, upstream, oneWay_, [this] { Wake(); });
    std::lock_guard<std::mutex> lock(mu_);
    conns_.push_back(std::move(conn));
  }
}

}  // namespace delayproxy
