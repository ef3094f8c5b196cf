// sdk/orva/ca_roots.h
//
// The CA certificates HTTPS connections trust, found where the host's distribution keeps them.
// The plug-in's executable carries its own TLS library, which knows no distribution's layout,
// so the search is ours. It looks where Go's standard library looks on Linux:
//
//   files    the first of these that can be read (its certificates are loaded):
//              /etc/ssl/certs/ca-certificates.crt                  Debian, Ubuntu, Gentoo, Arch
//              /etc/pki/tls/certs/ca-bundle.crt                    Fedora, RHEL 6
//              /etc/ssl/ca-bundle.pem                              openSUSE
//              /etc/pki/tls/cacert.pem                             OpenELEC
//              /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem   CentOS, RHEL 7
//              /etc/ssl/cert.pem                                   Alpine
//            or only the file SSL_CERT_FILE names, when it is set;
//   folders  every file in each of these (PEM certificates in any of them are loaded):
//              /etc/ssl/certs, /etc/pki/tls/certs
//            or the folders SSL_CERT_DIR names (separated by ':'), when it is set.
//
// Only "CERTIFICATE" PEM blocks count; blocks that do not parse are skipped. No certificate
// found at all is an error naming every place looked at: HTTPS then fails with it, never
// without verification.
//
// Thread safety: CaRoots is immutable and may be shared by any number of threads and
// connections; SystemCaRoots() may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct x509_store_st;

namespace orva {

inline constexpr std::string_view kCertFileEnv = "SSL_CERT_FILE";
inline constexpr std::string_view kCertDirEnv = "SSL_CERT_DIR";
inline constexpr std::array<std::string_view, 6> kCaFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
inline constexpr std::array<std::string_view, 2> kCaDirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Where one search looks.
struct CaSearch {
  std::vector<std::string> files;  // the first one that can be read is loaded
  std::vector<std::string> dirs;   // every file of every one is loaded
  bool filesFromEnv = false;       // `files` is SSL_CERT_FILE's (for the error text)
  bool dirsFromEnv = false;        // `dirs` is SSL_CERT_DIR's

  // The places above, given the values of SSL_CERT_FILE and SSL_CERT_DIR ("" when unset).
  static CaSearch For(std::string_view certFileEnv, std::string_view certDirEnv);
};

// A set of trusted certificates, loaded once and shared by every connection that uses it.
class CaRoots {
 public:
  ~CaRoots();
  CaRoots(const CaRoots&) = delete;
  CaRoots& operator=(const CaRoots&) = delete;

  // Makes the OpenSSL context `sslCtx` (an SSL_CTX*) trust these certificates, and only them.
  void ApplyTo(void* sslCtx) const;
  size_t count() const { return count_; }
  // The files certificates were loaded from, in the order read.
  const std::vector<std::string>& loadedFrom() const { return loadedFrom_; }

 private:
  friend base::Result<std::shared_ptr<const CaRoots>> LoadCaRoots(const CaSearch& search);
  CaRoots() = default;

  x509_store_st* store_ = nullptr;
  size_t count_ = 0;
  std::vector<std::string> loadedFrom_;
};

// Loads what `search` finds. An error when it finds no certificate, naming where it looked.
base::Result<std::shared_ptr<const CaRoots>> LoadCaRoots(const CaSearch& search);

// The process's roots, from SSL_CERT_FILE, SSL_CERT_DIR and the usual places: searched once, on
// the first call; every later call has the same answer (a host that gains its certificates
// later needs the plug-in restarted).
const base::Result<std::shared_ptr<const CaRoots>>& SystemCaRoots();

}  // namespace orva
