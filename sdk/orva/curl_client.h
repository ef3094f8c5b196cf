// sdk/orva/curl_client.h
//
// The library's default HttpClient, on libcurl:
//  - proxy from the usual environment variables (http_proxy, https_proxy, all_proxy, no_proxy,
//    as libcurl reads them);
//  - 10 s to connect, TCP keep-alive probes every 30 s;
//  - connections kept alive and shared by every exchange of the client: at most 100 idle ones
//    (past that, the one idle longest is closed), each closed once it has been idle for 30 s:
//    when the client is next used, when an exchange of any client sweeps them all (at most once
//    a second), or by CloseExpiredIdleConnections(); CloseIdleConnections() closes the idle
//    ones at once, and none is left once the client is gone;
//  - TLS sessions and name lookups shared by the client's connections: a second connection to
//    a host resumes the TLS session of the first;
//  - 10 s TLS handshake (inside the connect limit), TLS peer and host verification on, against
//    the host's CA certificates (sdk/orva/ca_roots.h) unless `caFile` names others;
//  - 1 s wait for "100-continue" when a request asks for it;
//  - 10 s for a whole exchange, from dialling to the last byte of the body;
//  - HTTP/1.1 only; up to 10 redirects followed; compressed answers are decoded;
//  - a request's response limit (Request::responseLimit) counts the decoded body: the transfer
//    stops as soon as the body would pass it (at the headers when they declare a longer body
//    without an encoding) and its connection is closed, never used again; the body kept is
//    never given room beyond the limit;
//  - no proxy for localhost, loopback addresses and the names of `resolve`;
//  - only http and https URLs with a host are sent: any other (a bare host name, read as a path)
//    fails as Go's transport fails it, 'Post "orva.example.com/x": unsupported protocol scheme ""',
//    without touching the network.
//
// Failures become library-neutral errors here, once (CurlError): their text is libcurl's
// description of what went wrong.
//
// Thread safety: Do() and CloseIdleConnections() may be called from any number of threads; each
// exchange uses its own easy handle (with its connection), taken from the client's pool, and the
// handles share TLS sessions and name lookups through a curl share handle.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sdk/orva/http.h"

namespace orva {

struct CurlClientOptions {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds keepAlive{30000};
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  std::chrono::milliseconds expectContinueTimeout{1000};
  std::chrono::milliseconds exchangeTimeout{10000};
  std::chrono::milliseconds idleConnTimeout{30000};
  int maxIdleConns = 100;
  // "host:port:address" entries that bypass name resolution (curl's resolve list). Used by tests
  // to reach a loopback server under a made-up host name.
  std::vector<std::string> resolve;
  // Extra CA file for TLS verification; empty: the system's.
  std::string caFile;
};

std::shared_ptr<HttpClient> NewCurlClient(CurlClientOptions options = {});

// In every client of the process, closes the connections that have been idle for the client's
// idle limit or longer (a process that has gone quiet calls it, so that a client nobody uses
// any more does not keep its connections open until it is next used or dropped).
void CloseExpiredIdleConnections();

}  // namespace orva
