/*
 * Implements the lookups behind the credential providers: fixed values, environment variables, the
 * shared file and a chain over other providers. A Retrieve() either returns a complete Value or an
 * error, and the environment and file providers raise their `retrieved_` flag only on success,
 * which is what IsExpired() reports. The chain delegates both calls to its members.
 */
#include "sdk/credentials/providers.h"

#include <cstdlib>

#include "sdk/credentials/ini.h"
#include "sdk/internal/apierr/apierr.h"

namespace credentials {
namespace {

// Folds "unset" and "set but empty" into one result, which is why the callers test with empty()
// before trying a fallback.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

base::Result<Value> StaticProvider::Retrieve() {
  if (value_.AccessKeyID.empty() || value_.SecretAccessKey.empty()) {
    return ErrStaticCredentialsEmpty();
  }
  return value_;
}

base::Result<Value> EnvProvider::Retrieve() {
  // Cleared first, so a failed refresh leaves the provider expired even if an earlier one
  // succeeded.
  retrieved_ = false;
  std::string id = Env("AWS_ACCESS_KEY_ID");
  if (id.empty()) id = Env("AWS_ACCESS_KEY");
  std::string secret = Env("AWS_SECRET_ACCESS_KEY");
  if (secret.empty()) secret = Env("AWS_SECRET_KEY");
  if (id.empty()) return ErrAccessKeyIDNotFound();
  if (secret.empty()) return ErrSecretAccessKeyNotFound();
  retrieved_ = true;
  return Value{std::move(id), std::move(secret), Env("AWS_SESSION_TOKEN")};
}

base::Result<Value> SharedCredentialsProvider::Retrieve() {
  retrieved_ = false;
  if (Filename.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) home = Env("USERPROFILE");
    if (home.empty()) return ErrSharedCredentialsHomeNotFound();
    // Stored in the field, so later retrievals skip the environment and keep reading the same
    // path.
    Filename = home + "/.aws/credentials";
  }
  if (Profile.empty()) {
    Profile = Env("AWS_PROFILE");
    if (Profile.empty()) Profile = "default";
  }
  auto file = LoadFile(Filename);
  if (!file.ok()) {
    return apierr::New("SharedCredsLoad", "failed to load shared credentials file", file.error());
  }
  // Refers into `file`, or to the shared empty section for an unknown profile, so it must not
  // outlive this call. An unknown profile therefore ends in the access_key error below.
  const Section& section = file->GetSection(Profile);
  auto key = section.find("access_key");
  if (key == section.end()) {
    return apierr::New("SharedCredsAccessKey", "shared credentials " + Profile + " in " + Filename +
                                                   " did not contain access_key");
  }
  auto secret = section.find("secret_key");
  if (secret == section.end()) {
    return apierr::New("SharedCredsSecret", "shared credentials " + Profile + " in " + Filename +
                                                " did not contain secret_key");
  }
  auto token = section.find("token");
  retrieved_ = true;
  return Value{key->second, secret->second, token == section.end() ? "" : token->second};
}

bool ChainProvider::IsExpired() { return curr_ == nullptr || curr_->IsExpired(); }

base::Result<Value> ChainProvider::Retrieve() {
  // Starts from the first provider each time, so an earlier one that has begun to work takes over
  // from the one used before.
  for (auto& p : Providers) {
    auto value = p->Retrieve();
    if (value.ok()) {
      // A borrowed pointer: `Providers` owns the object, so removing that element would leave
      // `curr_` dangling.
      curr_ = p.get();
      return value;
    }
  }
  curr_ = nullptr;
  return ErrNoValidProvidersFoundInChain();
}

}  // namespace credentials
