/*
 * Hands out signing credentials from a cache in front of a single provider. Get, Expire and
 * IsExpired share one mutex, and a forced refresh stays pending until a retrieval succeeds. The
 * factory functions wrap a provider, a fixed key pair or a chain of providers in a shared holder,
 * and the errors at the end are built on first use.
 */
#include "sdk/credentials/credentials.h"

#include "sdk/credentials/providers.h"
#include "sdk/internal/apierr/apierr.h"

namespace credentials {

Credentials::Credentials(std::unique_ptr<Provider> provider) : provider_(std::move(provider)) {}

base::Result<Value> Credentials::Get() {
  std::lock_guard<std::mutex> lock(m_);
  // The flag is tested first, so a new holder calls Retrieve before it ever asks the provider
  // about expiry.
  if (forceRefresh_ || provider_->IsExpired()) {
    auto value = provider_->Retrieve();
    if (!value.ok()) return std::move(value).error();
    creds_ = std::move(value).value();
    forceRefresh_ = false;
  }
  // Copied while the lock is held, so a later refresh cannot change what the caller got.
  return creds_;
}

void Credentials::Expire() {
  std::lock_guard<std::mutex> lock(m_);
  forceRefresh_ = true;
}

bool Credentials::IsExpired() {
  std::lock_guard<std::mutex> lock(m_);
  return forceRefresh_ || provider_->IsExpired();
}

std::shared_ptr<Credentials> NewCredentials(std::unique_ptr<Provider> provider) {
  return std::make_shared<Credentials>(std::move(provider));
}

std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret,
                                                  std::string token) {
  return NewCredentials(
      std::make_unique<StaticProvider>(Value{std::move(id), std::move(secret), std::move(token)}));
}

std::shared_ptr<Credentials> NewChainCredentials(std::vector<std::unique_ptr<Provider>> providers) {
  return NewCredentials(std::make_unique<ChainProvider>(std::move(providers)));
}

// The function-local static is initialised once even under concurrent first calls, and the object
// is never deleted, so the returned reference stays valid during static destruction at exit.
#define ZO_PROCESS_ERROR(Name, code, message)                                    \
  const base::Error& Name() {                                                    \
    static const base::Error* err = new base::Error(apierr::New(code, message)); \
    return *err;                                                                 \
  }
ZO_PROCESS_ERROR(ErrNoValidProvidersFoundInChain, "NoCredentialProviders",
                 "no valid providers in chain")
ZO_PROCESS_ERROR(ErrAccessKeyIDNotFound, "EnvAccessKeyNotFound",
                 "AWS_ACCESS_KEY_ID or AWS_ACCESS_KEY not found in environment")
ZO_PROCESS_ERROR(ErrSecretAccessKeyNotFound, "EnvSecretNotFound",
                 "AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY not found in environment")
ZO_PROCESS_ERROR(ErrSharedCredentialsHomeNotFound, "UserHomeNotFound",
                 "user home directory not found.")
ZO_PROCESS_ERROR(ErrStaticCredentialsEmpty, "EmptyStaticCreds", "static credentials are empty")
#undef ZO_PROCESS_ERROR

}  // namespace credentials
