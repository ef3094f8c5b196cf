// sdk/orva/http.h
//
// The HTTP exchange the library is built on: a Request (method, URL, headers, body), a Response
// (status, headers, body, or the transport failure) and the HttpClient interface that turns one
// into the other. The real client is libcurl (curl_client.h); tests may plug in their own.
//
// Header names are kept in canonical form ("content-md5" -> "Content-Md5": each dash-separated
// word with its first letter upper case, the rest lower case) and looked up without regard to
// case. A name may hold several values; Set() keeps one.
//
// A request may limit how much of the answer's body is read (Request::responseLimit): an answer
// whose body goes past the limit fails as a body-read failure with ResponseTooLarge(limit) once
// the limit is passed, and nothing beyond it is kept; a body exactly at the limit is read whole.
//
// Thread safety: Header, Request and Response are plain values. HttpClient::Do may be called
// from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orva {

// The canonical form of a header name (see above). Names holding a space or a character that is
// not a token character are returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // Replaces every value of `name` by `value`.
  void Set(std::string_view name, std::string value);
  // Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  // The first value, or nullptr when absent (an empty value list counts as absent).
  const std::string* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  void Del(std::string_view name);
  void Clear() { map_.clear(); }

  // Canonical name -> values, in ascending byte order of the canonical names.
  const Map& map() const { return map_; }
  Map& map() { return map_; }

 private:
  Map map_;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;     // absolute URL as sent
  std::string host;    // value of the Host header to send; empty: the URL's host as written
  Header header;
  std::string body;  // sent whole, with a Content-Length of its size
  // The most bytes of the answer's body to read (after any content encoding is undone); past
  // them the exchange fails with ResponseTooLarge(responseLimit). 0 or less: no limit.
  int64_t responseLimit = 0;
};

struct Response {
  // HTTP status, or -1 when no answer arrived (see error).
  int status = -1;
  Header header;
  std::string body;
  // A transport failure. With status -1 nothing arrived (connection, TLS, time-out, protocol);
  // otherwise the status line and headers arrived and reading the body failed (body holds what
  // arrived). Success otherwise.
  base::Error error;
};

// The failure of an answer whose body went past `limit` bytes, in Go's words:
// "error: http: response body too large, response limit is set to: <limit>".
base::Error ResponseTooLarge(int64_t limit);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One exchange. Never throws; failures are in Response::error. Honours
  // Request::responseLimit: an answer past it has its status and headers, no body, and the
  // error ResponseTooLarge.
  virtual Response Do(const Request& request) = 0;
  // Closes the connections kept alive for later exchanges that are idle now; those of running
  // exchanges stay. A client without kept connections does nothing.
  virtual void CloseIdleConnections() {}
};

}  // namespace orva
