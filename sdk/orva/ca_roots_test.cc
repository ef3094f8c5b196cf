#include "sdk/orva/ca_roots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orva {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A self-signed certificate named `cn`, as PEM.
std::string MakeCertificate(const std::string& cn) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

class CaRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zo-ca-roots-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `text` to <dir>/<name> (folders made as needed) and gives the path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  const std::string a_ = MakeCertificate("root a");
  const std::string b_ = MakeCertificate("root b");
};

TEST_F(CaRootsTest, FirstReadableFileIsTheBundle) {
  // The first file of the list is missing and the second a folder: the third is the bundle,
  // and the fourth is not read.
  Write("pki/dir/x.pem", a_);
  const std::string bundle = Write("ssl/bundle.pem", a_ + b_);
  Write("ssl/cert.pem", a_);
  CaSearch s;
  s.files = {Path("missing.crt"), Path("pki/dir"), bundle, Path("ssl/cert.pem")};
  auto roots = LoadCaRoots(s);
  ASSERT_TRUE(roots.ok()) << roots.error().ToString();
  EXPECT_EQ((*roots)->count(), 2u);
  EXPECT_THAT((*roots)->loadedFrom(), ElementsAre(bundle));
}

TEST_F(CaRootsTest, FoldersAddEveryFileButLinksWithinThem) {
  const std::string bundle = Write("bundle.pem", a_);
  const std::string one = Write("certs/one.pem", b_);
  Write("certs/notes.txt", "no certificate here");
  const std::string other = Write("more/other.crt", a_);
  // A hashed name beside the certificate it names is skipped; a link elsewhere is read.
  ASSERT_EQ(symlink("one.pem", Path("certs/1a2b3c4d.0").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), Path("certs/linked.pem").c_str()), 0);
  CaSearch s;
  s.files = {bundle};
  s.dirs = {Path("certs"), Path("missing"), Path("more")};
  auto roots = LoadCaRoots(s);
  ASSERT_TRUE(roots.ok()) << roots.error().ToString();
  EXPECT_THAT((*roots)->loadedFrom(), ElementsAre(bundle, Path("certs/linked.pem"), one, other));
}

TEST_F(CaRootsTest, DamagedAndForeignBlocksAreSkipped) {
  const std::string damaged =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string cut = a_.substr(0, a_.size() / 2);  // a last block that never ends
  CaSearch s;
  s.files = {Write("mixed.pem", "text before\n" + damaged + key + b_ + cut)};
  auto roots = LoadCaRoots(s);
  ASSERT_TRUE(roots.ok()) << roots.error().ToString();
  EXPECT_EQ((*roots)->count(), 1u);
}

TEST_F(CaRootsTest, NoCertificateAnywhereNamesEveryPlace) {
  struct Case {
    const char* certFile;
    const char* certDir;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"",
       "",
       {"looked in the files /etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
        "/etc/ssl/ca-bundle.pem, /etc/pki/tls/cacert.pem, "
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/cert.pem and the folders "
        "/etc/ssl/certs, /etc/pki/tls/certs;",
        "SSL_CERT_FILE or SSL_CERT_DIR can name others"}},
      {"/nowhere/roots.pem",
       "/nowhere/a::/nowhere/b",
       {"looked in the file /nowhere/roots.pem (SSL_CERT_FILE) and the folders /nowhere/a, "
        "/nowhere/b (SSL_CERT_DIR);"}},
  };
  for (const Case& c : cases) {
    CaSearch s = CaSearch::For(c.certFile, c.certDir);
    // The same search, moved under the test's folder where nothing exists.
    for (auto& f : s.files) f = dir_ + f;
    for (auto& d : s.dirs) d = dir_ + d;
    auto roots = LoadCaRoots(s);
    ASSERT_FALSE(roots.ok()) << c.certFile;
    std::string text = roots.error().ToString();
    for (size_t at; (at = text.find(dir_)) != std::string::npos;) text.erase(at, dir_.size());
    EXPECT_THAT(text, HasSubstr("no CA certificates to verify the server with")) << c.certFile;
    for (const auto& piece : c.expected) EXPECT_THAT(text, HasSubstr(piece)) << c.certFile;
  }
}

TEST_F(CaRootsTest, EmptyFileStillEndsTheFileSearch) {
  // As Go's: the first readable file is the bundle even when it holds nothing; the folders
  // may still provide.
  const std::string empty = Write("empty.pem", "");
  const std::string later = Write("later.pem", a_);
  CaSearch s;
  s.files = {empty, later};
  EXPECT_FALSE(LoadCaRoots(s).ok());
  Write("certs/x.pem", b_);
  s.dirs = {Path("certs")};
  auto roots = LoadCaRoots(s);
  ASSERT_TRUE(roots.ok()) << roots.error().ToString();
  EXPECT_THAT((*roots)->loadedFrom(), ElementsAre(empty, Path("certs/x.pem")));
}

}  // namespace
}  // namespace orva
