/*
 * Makes a CA and a server certificate signed by it in memory, then writes them and the server's
 * key as PEM files. MakeTestPki drives the work: NewCert fills in the plain fields, AddExtension
 * adds the X.509 v3 extensions one at a time, and X509_sign comes last because the signature
 * covers everything set before it. The CA has to be finished first, as the server certificate
 * takes its issuer name and authority key identifier from it. The CA's private key is never
 * written, so no further certificate can be signed once the call returns.
 */
#include "testing/mockorva/test_pki.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace mockorva {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// The context hands OpenSSL both certificates, from which it works out values such as "hash" (from
// the subject's key) and "keyid" (from the issuer's identifier). X509_add_ext stores a copy, so
// `ext` is freed here whether or not it was added.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `commonName`, valid from an hour ago for thirty days. `issuer`
// null: self-signed.
CertPtr NewCert(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zavorva tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Comes after the name entries are added, because a self-signed certificate copies its own
  // finished subject name here.
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

// A non-null `key` selects the private key and `cert` is then not looked at; otherwise the
// certificate is written.
base::Error WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return base::MakeError("cannot write " + path);
  // Narrows the mode while the file is still empty, so no byte of the key is ever in a file others
  // may read.
  if (key != nullptr) ::fchmod(fileno(f), 0600);
  const bool ok = key != nullptr
                      ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                      : PEM_write_X509(f, cert) == 1;
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here after a
  // successful PEM write.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) return base::MakeError("cannot write " + path);
  return {};
}

}  // namespace

std::vector<std::string> DefaultTestNames() {
  return {"127.0.0.1", "localhost", "orva-api.localhost", "orva.test"};
}

base::Result<TestPki> MakeTestPki(const std::string& dir, const std::vector<std::string>& names) {
  KeyPtr caKey(EVP_EC_gen("P-256"));
  KeyPtr serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return base::MakeError("cannot make test keys");

  CertPtr ca = NewCert(caKey.get(), "zavorva test CA", 1, nullptr);
  if (!ca || !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
    return base::MakeError("cannot make the test CA certificate");
  }

  std::string san;
  for (const std::string& name : names) {
    in_addr addr{};
    if (!san.empty()) san += ',';
    san += (inet_pton(AF_INET, name.c_str(), &addr) == 1 ? "IP:" : "DNS:") + name;
  }
  CertPtr server =
      NewCert(serverKey.get(), names.empty() ? "localhost" : names.front(), 2, ca.get());
  // Empty `names` ends here as an error; the "localhost" above only avoids calling front() on an
  // empty vector.
  if (!server || san.empty() ||
      !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server.get(), ca.get(), NID_subject_alt_name, san) ||
      !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
      X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
    return base::MakeError("cannot make the test server certificate");
  }

  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  RETURN_IF_ERROR(WritePem(pki.caCert, ca.get(), nullptr));
  RETURN_IF_ERROR(WritePem(pki.serverCert, server.get(), nullptr));
  RETURN_IF_ERROR(WritePem(pki.serverKey, nullptr, serverKey.get()));
  return pki;
}

}  // namespace mockorva
