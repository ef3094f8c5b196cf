#include "sdk/orva/ca_roots.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orva {
namespace {

constexpr size_t kMaxCaFile = 64u << 20;  // far above any real bundle (about 200 KB)

// The whole file, or false when it cannot be read (missing, a folder, unreadable, too large).
bool ReadFile(const std::string& path, std::string* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<size_t>(st.st_size) > kMaxCaFile) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= kMaxCaFile) {
    out->append(buf, n);
  }
  const bool ok = std::ferror(f) == 0 && out->size() <= kMaxCaFile;
  std::fclose(f);
  return ok;
}

// Adds every "CERTIFICATE" PEM block of `pem` that parses to `store`; the number added.
size_t AddCertificates(std::string_view pem, X509_STORE* store) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t added = 0;
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    size_t end = pem.find(kEnd, at + kBegin.size());
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    std::string_view block = pem.substr(at, end - at);
    at = end;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) break;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;  // a damaged block: skipped, as the others still count
    // A certificate already in the store (a bundle and the folder it was made from) is no error.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // what the skipped blocks left on this thread's error queue
  return added;
}

// The entries of `dir` but symbolic links to a file of the same folder (a hashed name beside
// the certificate it names), sorted; empty when it cannot be read.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0 &&
          std::string_view(target, static_cast<size_t>(n)).find('/') == std::string_view::npos) {
        continue;
      }
    }
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPlaces(const std::vector<std::string>& places) {
  std::string out;
  for (size_t i = 0; i < places.size(); ++i) {
    if (i > 0) out += ", ";
    out += places[i];
  }
  return out;
}

std::vector<std::string> SplitDirs(std::string_view list) {
  std::vector<std::string> dirs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    std::string_view dir =
        list.substr(start, colon == std::string_view::npos ? list.npos : colon - start);
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

CaSearch CaSearch::For(std::string_view certFileEnv, std::string_view certDirEnv) {
  CaSearch s;
  if (!certFileEnv.empty()) {
    s.files = {std::string(certFileEnv)};
    s.filesFromEnv = true;
  } else {
    s.files.assign(kCaFiles.begin(), kCaFiles.end());
  }
  if (!certDirEnv.empty()) {
    s.dirs = SplitDirs(certDirEnv);
    s.dirsFromEnv = true;
  } else {
    s.dirs.assign(kCaDirs.begin(), kCaDirs.end());
  }
  return s;
}

CaRoots::~CaRoots() { X509_STORE_free(store_); }

void CaRoots::ApplyTo(void* sslCtx) const {
  // The context takes a reference of its own and drops the store it had.
  X509_STORE_up_ref(store_);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslCtx), store_);
}

base::Result<std::shared_ptr<const CaRoots>> LoadCaRoots(const CaSearch& search) {
  std::shared_ptr<CaRoots> roots(new CaRoots());
  roots->store_ = X509_STORE_new();
  if (roots->store_ == nullptr) return base::MakeError("cannot make a certificate store");
  // The flags libcurl sets on a connection's store before it verifies: chains are built from
  // the trusted certificates first, and any trusted certificate may end a chain. Set here, the
  // store it shares is never changed by a connection.
  X509_STORE_set_flags(roots->store_, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);

  std::string text;
  for (const std::string& file : search.files) {
    if (!ReadFile(file, &text)) continue;
    roots->count_ += AddCertificates(text, roots->store_);
    roots->loadedFrom_.push_back(file);
    break;  // the first file that can be read is the bundle
  }
  for (const std::string& dir : search.dirs) {
    for (const std::string& name : DirEntries(dir)) {
      const std::string path = dir + "/" + name;
      if (!ReadFile(path, &text)) continue;
      size_t added = AddCertificates(text, roots->store_);
      if (added > 0) {
        roots->count_ += added;
        roots->loadedFrom_.push_back(path);
      }
    }
  }
  if (roots->count_ == 0) {
    std::string where = search.files.size() == 1 ? "the file " : "the files ";
    where += JoinPlaces(search.files);
    if (search.filesFromEnv) where += " (" + std::string(kCertFileEnv) + ")";
    where += search.dirs.size() == 1 ? " and the folder " : " and the folders ";
    where += search.dirs.empty() ? "(none)" : JoinPlaces(search.dirs);
    if (search.dirsFromEnv) where += " (" + std::string(kCertDirEnv) + ")";
    return base::MakeError("no CA certificates to verify the server with: looked in " + where +
                           "; " + std::string(kCertFileEnv) + " or " + std::string(kCertDirEnv) +
                           " can name others");
  }
  return std::shared_ptr<const CaRoots>(std::move(roots));
}

const base::Result<std::shared_ptr<const CaRoots>>& SystemCaRoots() {
  static const base::Result<std::shared_ptr<const CaRoots>> roots = [] {
    const char* file = std::getenv(std::string(kCertFileEnv).c_str());
    const char* dir = std::getenv(std::string(kCertDirEnv).c_str());
    return LoadCaRoots(CaSearch::For(file ? file : "", dir ? dir : ""));
  }();
  return roots;
}

}  // namespace orva
