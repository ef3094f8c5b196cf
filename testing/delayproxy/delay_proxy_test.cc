// The delay proxy between a raw client socket and a raw target socket: what goes in comes out,
// late by the set delay, connection by connection, and Stop leaves nothing behind.
#include "testing/delayproxy/delay_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "base/error_matchers.h"
#include "base/process_counts.h"

namespace delayproxy {
namespace {

using base::IsOk;
using std::chrono::milliseconds;

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A client socket connected to 127.0.0.1:port, or -1.
int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Exactly `n` bytes (fewer if the stream ends first).
std::string ReadN(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

// Everything up to the end of the stream.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return out;
    out.append(buf, static_cast<size_t>(r));
  }
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The target: a listening socket on loopback whose connections the test accepts itself, so that
// it holds both ends of every proxied connection.
class DelayProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(target_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(target_, 16), 0);
    ASSERT_EQ(getsockname(target_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    targetPort_ = ntohs(addr.sin_port);
  }
  void TearDown() override { close(target_); }

  // The target's end of the next proxied connection.
  int AcceptAtTarget() { return accept4(target_, nullptr, nullptr, SOCK_CLOEXEC); }

  int target_ = -1;
  int targetPort_ = 0;
};

TEST_F(DelayProxyTest, BytesArriveIntactBothWaysAndEndsArePassedOn) {
  struct Case {
    const char* name;
    size_t up;    // bytes client -> target
    size_t down;  // bytes target -> client
  } cases[] = {
      {"one byte each way", 1, 1},
      {"nothing up, an answer down", 0, 3000},
      {"a request, no answer", 5000, 0},
      {"megabytes both ways (many chunks, in order)", 3 << 20, 2 << 20},
  };
  DelayProxy proxy(targetPort_, milliseconds(5));
  ASSERT_THAT(proxy.Start(), IsOk());
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string up = RandomBytes(c.up, seed++);
    const std::string down = RandomBytes(c.down, seed++);
    int client = Dial(proxy.port());
    ASSERT_GE(client, 0);
    int server = AcceptAtTarget();
    ASSERT_GE(server, 0);
    // The proxy takes what is sent without waiting for the other side to read it, so one thread
    // may write all of it first. The half-close reaches the target after the bytes...
    ASSERT_TRUE(WriteAll(client, up));
    shutdown(client, SHUT_WR);
    EXPECT_EQ(ReadToEnd(server), up);
    // ...and the other direction still works after it.
    ASSERT_TRUE(WriteAll(server, down));
    shutdown(server, SHUT_WR);
    EXPECT_EQ(ReadToEnd(client), down);
    close(client);
    close(server);
  }
  EXPECT_EQ(proxy.connections(), 4);
}

TEST_F(DelayProxyTest, ARoundTripCostsTwoOneWayDelays) {
  const milliseconds oneWay(40);
  DelayProxy proxy(targetPort_, oneWay);
  ASSERT_THAT(proxy.Start(), IsOk());
  int client = Dial(proxy.port());
  int server = AcceptAtTarget();
  ASSERT_GE(server, 0);
  for (int i = 0; i < 3; ++i) {  // not only the first exchange of a connection
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteAll(client, "ping"));
    ASSERT_EQ(ReadN(server, 4), "ping");
    ASSERT_TRUE(WriteAll(server, "pong"));
    ASSERT_EQ(ReadN(client, 4), "pong");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * oneWay) << "exchange " << i;
  }
  close(client);
  close(server);
}

TEST_F(DelayProxyTest, EachConnectionIsCountedAndHasItsOwnUpstream) {
  DelayProxy proxy(targetPort_, milliseconds(1));
  ASSERT_THAT(proxy.Start(), IsOk());
  EXPECT_EQ(proxy.connections(), 0);
  int a = Dial(proxy.port());
  int serverA = AcceptAtTarget();
  int b = Dial(proxy.port());
  int serverB = AcceptAtTarget();
  ASSERT_GE(serverA, 0);
  ASSERT_GE(serverB, 0);
  EXPECT_EQ(proxy.connections(), 2);
  ASSERT_TRUE(WriteAll(b, "to b"));
  ASSERT_TRUE(WriteAll(a, "to a"));
  EXPECT_EQ(ReadN(serverA, 4), "to a");
  EXPECT_EQ(ReadN(serverB, 4), "to b");
  for (int fd : {a, b, serverA, serverB}) close(fd);
}

TEST_F(DelayProxyTest, AConnectionTheTargetRefusesIsClosed) {
  close(target_);  // nothing listens on the target port any more
  target_ = -1;
  DelayProxy proxy(targetPort_, milliseconds(1));
  ASSERT_THAT(proxy.Start(), IsOk());
  int client = Dial(proxy.port());
  ASSERT_GE(client, 0);
  EXPECT_EQ(ReadToEnd(client), "");
  EXPECT_EQ(proxy.connections(), 1);
  close(client);
}

// The threads and sockets of a connection go when both its directions have ended, not only at
// Stop: a proxy used for many connections does not pile them up. (A thread that has returned
// leaves /proc/self/task before it is joined; its connection's sockets, closed after the join,
// show whether it was.)
TEST_F(DelayProxyTest, EndedConnectionsLeaveNothing) {
  const int before = base::SettledThreadCount();
  DelayProxy proxy(targetPort_, milliseconds(1));
  ASSERT_THAT(proxy.Start(), IsOk());
  const int idle = before + 1;  // the accepting thread
  const int idleFds = base::OpenFdCount();
  for (int i = 0; i < 3; ++i) {
    int client = Dial(proxy.port());
    int server = AcceptAtTarget();
    ASSERT_GE(server, 0);
    ASSERT_TRUE(WriteAll(client, "x"));
    EXPECT_EQ(ReadN(server, 1), "x");
    close(client);
    close(server);
  }
  EXPECT_EQ(base::CountSettlesAt(base::ThreadCount, idle), idle);
  EXPECT_EQ(base::CountSettlesAt(base::OpenFdCount, idleFds), idleFds);
  proxy.Stop();
  EXPECT_EQ(base::CountSettlesAt(base::ThreadCount, before), before);
}

// Stop breaks off open connections with bytes still on their way at once: with an hour's delay,
// a Stop that waited for them would hang the test (and fail it on the test's time limit).
TEST_F(DelayProxyTest, StopBreaksOffOpenConnections) {
  const int before = base::SettledThreadCount();
  DelayProxy proxy(targetPort_, std::chrono::hours(1));
  ASSERT_THAT(proxy.Start(), IsOk());
  int clients[2], servers[2];
  for (int i = 0; i < 2; ++i) {
    clients[i] = Dial(proxy.port());
    servers[i] = AcceptAtTarget();
    ASSERT_GE(servers[i], 0);
    ASSERT_TRUE(WriteAll(clients[i], RandomBytes(100000, 7)));
    ASSERT_TRUE(WriteAll(servers[i], "answer"));
  }
  shutdown(clients[1], SHUT_WR);  // one half-closed, its end of stream waiting too
  proxy.Stop();
  EXPECT_EQ(base::CountSettlesAt(base::ThreadCount, before), before);
  for (int i = 0; i < 2; ++i) {
    // Both ends see the end of the stream, and none of what was still delayed.
    EXPECT_EQ(ReadToEnd(clients[i]), "") << i;
    EXPECT_EQ(ReadToEnd(servers[i]), "") << i;
    close(clients[i]);
    close(servers[i]);
  }
  EXPECT_EQ(Dial(proxy.port()), -1) << "still listening after Stop";
  proxy.Stop();  // again: nothing to do
  EXPECT_EQ(proxy.connections(), 2);
}

}  // namespace
}  // namespace delayproxy
