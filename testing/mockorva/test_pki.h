// testing/mockorva/test_pki.h
//
// A throw-away certificate authority and a server certificate signed by it, for serving the mock
// service over HTTPS in tests. Keys are P-256, made fresh on every call; nothing is kept but the
// three PEM files written into `dir`:
//   ca.pem       the authority's certificate (what a client trusts)
//   server.pem   the server's certificate, valid for `names` (DNS names or IPv4 addresses)
//   server.key   the server's private key (unencrypted: a test key for loopback only)
//
//   ASSIGN_OR_RETURN(mockorva::TestPki pki, mockorva::MakeTestPki(dir));
//   mockorva::Config config;
//   config.tlsCertFile = pki.serverCert;
//   config.tlsKeyFile = pki.serverKey;
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace mockorva {

struct TestPki {
  std::string caCert;      // path of ca.pem
  std::string serverCert;  // path of server.pem
  std::string serverKey;   // path of server.key
};

// The names every test server answers to: loopback by address and name, the gateway-style name
// MockOrva::GatewayEndpoint uses, and "orva.test" for tests that map a name in a hosts file.
std::vector<std::string> DefaultTestNames();

// Writes the three files into `dir` (which must exist) and returns their paths.
base::Result<TestPki> MakeTestPki(const std::string& dir,
                                  const std::vector<std::string>& names = DefaultTestNames());

}  // namespace mockorva
