// sdk/credentials/credentials.h
//
// Where request signing gets its key pair. A Credentials holder caches the Value of a Provider:
// the first Get() (and every Get() after a failed one, or once the provider says its value has
// expired) asks the provider; otherwise the cached value is served.
//
// Providers (providers.h): StaticProvider (fixed keys), EnvProvider (AWS_* environment
// variables), SharedCredentialsProvider (the INI file ~/.aws/credentials) and ChainProvider
// (the first of several that succeeds).
//
// Errors are library errors (sdk/internal/apierr); the process-wide ones are listed below.
//
// Thread safety: a Credentials holder may be used from any number of threads; Get() holds the
// holder's mutex for the whole check-and-retrieve step, file reading included, so its provider
// runs on one thread at a time. Providers are reached only through their holder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace credentials {

// The key pair and optional session token used to sign requests. Secrets: never log them.
struct Value {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;  // may be empty
};

// A source of credential values.
class Provider {
 public:
  virtual ~Provider() = default;
  // True when the value last retrieved must not be served from a cache any more.
  virtual bool IsExpired() = 0;
  // Reads the value, or fails with a library error.
  virtual base::Result<Value> Retrieve() = 0;
};

// Caches the value of one provider.
class Credentials {
 public:
  // The holder starts with its force-refresh flag set: the first Get() asks the provider.
  explicit Credentials(std::unique_ptr<Provider> provider);
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // The cached value, refreshed first when forced or when the provider reports expiry. On a
  // provider failure returns that error; the cache and the flag stay, so the next Get() asks
  // again.
  base::Result<Value> Get();

  // Marks the cached value expired: the next Get() asks the provider.
  void Expire();
  // True when the next Get() will ask the provider.
  bool IsExpired();

 private:
  std::mutex m_;
  Value creds_;                         // guarded by m_
  bool forceRefresh_ = true;            // guarded by m_
  std::unique_ptr<Provider> provider_;  // called only under m_
};

std::shared_ptr<Credentials> NewCredentials(std::unique_ptr<Provider> provider);
std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret,
                                                  std::string token);
std::shared_ptr<Credentials> NewChainCredentials(std::vector<std::unique_ptr<Provider>> providers);

// The process-wide errors, each made once and without a cause.
//   ErrNoValidProvidersFoundInChain   NoCredentialProviders: no valid providers in chain
//   ErrAccessKeyIDNotFound            EnvAccessKeyNotFound: AWS_ACCESS_KEY_ID or AWS_ACCESS_KEY ...
//   ErrSecretAccessKeyNotFound        EnvSecretNotFound: AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY
//   ... ErrSharedCredentialsHomeNotFound  UserHomeNotFound: user home directory not found.
//   ErrStaticCredentialsEmpty         EmptyStaticCreds: static credentials are empty
const base::Error& ErrNoValidProvidersFoundInChain();
const base::Error& ErrAccessKeyIDNotFound();
const base::Error& ErrSecretAccessKeyNotFound();
const base::Error& ErrSharedCredentialsHomeNotFound();
const base::Error& ErrStaticCredentialsEmpty();

}  // namespace credentials
