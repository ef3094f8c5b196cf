// sdk/credentials/providers.h
//
// The four credential providers. Each is used through a Credentials holder (credentials.h),
// which serialises its calls; a provider on its own is not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/credentials/credentials.h"

namespace credentials {

// Fixed keys. Retrieve() fails with ErrStaticCredentialsEmpty() unless both the key id and the
// secret are non-empty (the session token may be empty). Never expires.
class StaticProvider : public Provider {
 public:
  explicit StaticProvider(Value value) : value_(std::move(value)) {}
  bool IsExpired() override { return false; }
  base::Result<Value> Retrieve() override;

 private:
  Value value_;
};

// The process environment: key id from AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY when that is unset
// or empty), secret from AWS_SECRET_ACCESS_KEY (or AWS_SECRET_KEY), token from AWS_SESSION_TOKEN.
// Expired until a retrieval has succeeded.
class EnvProvider : public Provider {
 public:
  bool IsExpired() override { return !retrieved_; }
  base::Result<Value> Retrieve() override;

 private:
  bool retrieved_ = false;
};

// The shared credentials file, an INI file (ini.h). An empty Filename means
// $HOME/.aws/credentials (or $USERPROFILE/.aws/credentials when HOME is unset or empty); an empty
// Profile means $AWS_PROFILE, or "default". Both are fixed by the first retrieval. The profile's
// "access_key", "secret_key" and optional "token" are the value. Expired until a retrieval has
// succeeded.
//
// Errors: ErrSharedCredentialsHomeNotFound(); "SharedCredsLoad" (cause: the open, read or syntax
// error); "SharedCredsAccessKey" / "SharedCredsSecret" when the profile lacks a key.
class SharedCredentialsProvider : public Provider {
 public:
  SharedCredentialsProvider() = default;
  SharedCredentialsProvider(std::string filename, std::string profile)
      : Filename(std::move(filename)), Profile(std::move(profile)) {}
  bool IsExpired() override { return !retrieved_; }
  base::Result<Value> Retrieve() override;

  std::string Filename;
  std::string Profile;

 private:
  bool retrieved_ = false;
};

// Tries its providers in order; the first success wins and is remembered for IsExpired(). The
// providers' own errors are dropped: with none succeeding, ErrNoValidProvidersFoundInChain().
class ChainProvider : public Provider {
 public:
  explicit ChainProvider(std::vector<std::unique_ptr<Provider>> providers)
      : Providers(std::move(providers)) {}
  bool IsExpired() override;
  base::Result<Value> Retrieve() override;

  std::vector<std::unique_ptr<Provider>> Providers;

 private:
  Provider* curr_ = nullptr;
};

}  // namespace credentials
