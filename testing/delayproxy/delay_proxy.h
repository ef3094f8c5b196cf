// testing/delayproxy/delay_proxy.h
//
// DelayProxy: a TCP proxy on 127.0.0.1 that makes a loopback server look far away, for benchmarks
// and tests of what a client pays per round trip. Every connection it accepts is connected to
// 127.0.0.1:targetPort, and the bytes are forwarded both ways, each chunk written `oneWay` after
// it was read: a request and its answer cost 2 x oneWay more than they would straight. Chunks keep
// their order and are not queued behind each other's wait (a chunk read at t is written at
// t + oneWay), so the bandwidth is the loopback's. An end of stream (FIN) is passed on `oneWay`
// later as well, half-closes included. The TCP handshake with the proxy itself is not delayed.
//
// It never listens on, or connects to, any other address.
//
//   delayproxy::DelayProxy proxy(mock.port(), std::chrono::milliseconds(10));
//   ASSERT_THAT(proxy.Start(), base::IsOk());
//   std::string url = "https://127.0.0.1:" + std::to_string(proxy.port());
//
// Threads: one accepting, and per open connection two per direction (a reader that timestamps
// what it reads, a writer that sends it when due). A connection whose both directions have ended
// is joined and closed right away; Stop() (and the destructor) breaks off the open ones and joins
// every thread.
//
// Thread safety: port() and connections() may be called from any thread while the proxy runs;
// Start and Stop from one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace delayproxy {

class DelayProxy {
 public:
  DelayProxy(int targetPort, std::chrono::milliseconds oneWay);
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;
  ~DelayProxy();  // Stop()

  // Listens on 127.0.0.1 on a free port. Fails when called twice.
  base::Error Start();
  // Stops accepting, breaks off every connection (whatever is still on its way is dropped) and
  // joins every thread. Idempotent.
  void Stop();

  int port() const { return port_; }
  // Connections accepted so far (those whose target refused included).
  int64_t connections() const { return accepted_.load(); }

 private:
  class Connection;

  void AcceptLoop();
  // Joins and closes the connections that have ended.
  void Reap();
  // Wakes the accepting thread (a connection ended, or Stop).
  void Wake();

  const int targetPort_;
  const std::chrono::milliseconds oneWay_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a pipe: [0] read by the accepting thread, [1] written to wake it
  int port_ = 0;
  std::atomic<int64_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  std::mutex mu_;
  std::list<std::unique_ptr<Connection>> conns_;  // guarded by mu_
};

}  // namespace delayproxy
