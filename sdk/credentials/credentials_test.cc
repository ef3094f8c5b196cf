/*
 * Runs the credential providers and the Credentials holder against real process state: environment
 * variables and a credentials file under a temporary home directory. EnvTest clears the variables
 * before a test and restores them afterwards, so a test sees just what it sets itself. Some tests
 * call Retrieve() on a provider to check values and error texts, others go through
 * Credentials::Get() to check caching, retrying after a failure and the chain. The environment
 * belongs to the whole process, so these tests must not run side by side on threads of one
 * process.
 */
#include "sdk/credentials/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "base/error_matchers.h"
#include "sdk/credentials/providers.h"

namespace credentials {
namespace {

using base::HasErrorText;
using base::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

// Saves and restores the variables the providers read, and gives each test an empty temporary
// home directory.
class EnvTest : public ::testing::Test {
 protected:
  // SetUp clears and TearDown restores just these names. A test that sets a variable missing from
  // this list would leave it behind for later tests.
  static constexpr const char* kVars[] = {"AWS_ACCESS_KEY_ID",
                                          "AWS_ACCESS_KEY",
                                          "AWS_SECRET_ACCESS_KEY",
                                          "AWS_SECRET_KEY",
                                          "AWS_SESSION_TOKEN",
                                          "AWS_PROFILE",
                                          "HOME",
                                          "USERPROFILE"};

  void SetUp() override {
    for (const char* v : kVars) {
      const char* cur = getenv(v);
      // The value is copied before unsetenv, since the pointer from getenv need not outlive a
      // change of the environment. nullopt records "was unset", which TearDown must tell apart
      // from "set to an empty string".
      saved_.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
      unsetenv(v);
    }
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/zo_creds_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // rmdir removes only empty directories, hence the order: file, then .aws, then the home
    // itself. In a test that wrote no file the first two calls fail, and their results are
    // ignored.
    std::remove((home_ + "/.aws/credentials").c_str());
    rmdir((home_ + "/.aws").c_str());
    rmdir(home_.c_str());
  }

  // Writes $home/.aws/credentials.
  std::string WriteFile(const std::string& text) {
    mkdir((home_ + "/.aws").c_str(), 0700);
    std::string path = home_ + "/.aws/credentials";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a provider opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A missing secret and a missing id give the same error, while an empty session token is accepted.
TEST_F(EnvTest, StaticProvider) {
  EXPECT_THAT(StaticProvider(Value{"id", "", ""}).Retrieve(),
              HasErrorText("EmptyStaticCreds: static credentials are empty"));
  EXPECT_THAT(StaticProvider(Value{"", "s", ""}).Retrieve(),
              HasErrorText("EmptyStaticCreds: static credentials are empty"));
  auto v = StaticProvider(Value{"id", "s", ""}).Retrieve();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->AccessKeyID, "id");
}

// One provider object is taken through the missing pieces one at a time, so each step also shows
// that an earlier failure does not stick.
TEST_F(EnvTest, EnvProviderNamesAndFallbacks) {
  EnvProvider p;
  EXPECT_TRUE(p.IsExpired());
  EXPECT_THAT(p.Retrieve(), HasErrorText("EnvAccessKeyNotFound: AWS_ACCESS_KEY_ID or "
                                         "AWS_ACCESS_KEY not found in environment"));
  // An empty variable counts as absent, so the id comes from AWS_ACCESS_KEY. The error moving on
  // to the secret shows that the id was found.
  setenv("AWS_ACCESS_KEY_ID", "", 1);
  setenv("AWS_ACCESS_KEY", "fallback-id", 1);
  EXPECT_THAT(p.Retrieve(), HasErrorText("EnvSecretNotFound: AWS_SECRET_ACCESS_KEY or "
                                         "AWS_SECRET_KEY not found in environment"));
  setenv("AWS_SECRET_KEY", "fallback-secret", 1);
  setenv("AWS_SESSION_TOKEN", "tok", 1);
  auto v = p.Retrieve();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->AccessKeyID, "fallback-id");
  EXPECT_EQ(v->SecretAccessKey, "fallback-secret");
  EXPECT_EQ(v->SessionToken, "tok");
  // The flag turns only with the successful read; after the two failures above the provider would
  // still report itself expired.
  EXPECT_FALSE(p.IsExpired());
}

// After one successful read the holder serves its cache; later changes have no effect.
TEST_F(EnvTest, HolderCachesTheFirstSuccess) {
  setenv("AWS_ACCESS_KEY_ID", "id1", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "s1", 1);
  Credentials creds(std::make_unique<EnvProvider>());
  ASSERT_THAT(creds.Get(), IsOk());
  // With both variables gone a fresh read would fail, so a later success with "id1" can only come
  // from the holder's cache.
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  auto v = creds.Get();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->AccessKeyID, "id1");
}

// A failed read leaves the holder asking again on the next Get.
TEST_F(EnvTest, HolderAsksAgainAfterAFailure) {
  // This provider never calls itself expired, so a second Retrieve() after the failed one must
  // come from the holder's own record that it has no value yet.
  struct Counting : Provider {
    int calls = 0;
    bool IsExpired() override { return false; }
    base::Result<Value> Retrieve() override {
      if (++calls == 1) return base::Error("X", "first fails");
      return Value{"id", "s", ""};
    }
  };
  auto provider = std::make_unique<Counting>();
  // Taken before the move; the pointer stays usable because `creds` keeps the provider alive to
  // the end of the test.
  Counting* raw = provider.get();
  Credentials creds(std::move(provider));
  EXPECT_FALSE(creds.Get().ok());
  EXPECT_THAT(creds.Get(), IsOk());
  EXPECT_THAT(creds.Get(), IsOk());
  // Three Get() calls make two retrievals: the first fails, the second succeeds and the third is
  // served from the cache.
  EXPECT_EQ(raw->calls, 2);
}

TEST_F(EnvTest, SharedFileProvider) {
  setenv("HOME", home_.c_str(), 1);
  // Each section sets up one case below. The value "SK=1" checks that a pair is split at its first
  // "=" only.
  std::string path = WriteFile(
      "[default]\naccess_key = AK\nsecret_key = SK=1\n"
      "[team]\naccess_key = AK2\nsecret_key = SK2\ntoken = T2\n"
      "[nosecret]\naccess_key = AK3\n"
      "[noaccess]\nsecret_key = very-secret\n"
      "[empty]\naccess_key =\nsecret_key=\n");
  {
    SharedCredentialsProvider p;
    auto v = p.Retrieve();
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->AccessKeyID, "AK");
    EXPECT_EQ(v->SecretAccessKey, "SK=1");
    // Retrieve() writes the path and profile it worked out back into the public fields.
    EXPECT_EQ(p.Filename, path);
    EXPECT_EQ(p.Profile, "default");
  }
  {
    // Needs a new provider: `p` has already fixed its Profile to "default" and would not look at
    // AWS_PROFILE again.
    setenv("AWS_PROFILE", "team", 1);
    auto v = SharedCredentialsProvider().Retrieve();
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->SessionToken, "T2");
  }
  // Presence is enough: empty values count.
  EXPECT_THAT(SharedCredentialsProvider("", "empty").Retrieve(), IsOk());
  EXPECT_THAT(SharedCredentialsProvider("", "nosecret").Retrieve(),
              HasErrorText("SharedCredsSecret: shared credentials nosecret in " + path +
                           " did not contain secret_key"));
  auto noAccess = SharedCredentialsProvider("", "noaccess").Retrieve();
  EXPECT_THAT(noAccess, HasErrorText("SharedCredsAccessKey: shared credentials noaccess in " +
                                     path + " did not contain access_key"));
  // The section does hold a secret, and the error about the missing access key must not carry it
  // into logs.
  EXPECT_THAT(noAccess.error().ToString(), Not(HasSubstr("very-secret")));
  // An absent profile is an empty section.
  EXPECT_THAT(SharedCredentialsProvider("", "absent").Retrieve(),
              HasErrorText("SharedCredsAccessKey: shared credentials absent in " + path +
                           " did not contain access_key"));
}

TEST_F(EnvTest, SharedFileLoadFailures) {
  setenv("HOME", home_.c_str(), 1);
  std::string path = home_ + "/.aws/credentials";
  // HOME is set but no file has been written yet, so opening fails and the open error appears as
  // the cause.
  EXPECT_THAT(SharedCredentialsProvider().Retrieve(),
              HasErrorText("SharedCredsLoad: failed to load shared credentials file\ncaused by: "
                           "open " +
                           path + ": no such file or directory"));
  WriteFile("[default]\naccess_key=a\nnot a pair\n");
  EXPECT_THAT(SharedCredentialsProvider().Retrieve(),
              HasErrorText("SharedCredsLoad: failed to load shared credentials file\ncaused by: "
                           "invalid INI syntax on line 3: not a pair"));
}

TEST_F(EnvTest, SharedFileHomeDirectory) {
  // SetUp has unset both HOME and USERPROFILE, which leaves no directory to build the path from.
  EXPECT_THAT(SharedCredentialsProvider().Retrieve(),
              HasErrorText("UserHomeNotFound: user home directory not found."));
  // An empty HOME is treated like an unset one, so the lookup moves on to USERPROFILE.
  setenv("HOME", "", 1);
  setenv("USERPROFILE", home_.c_str(), 1);
  WriteFile("[default]\naccess_key=a\nsecret_key=b\n");
  SharedCredentialsProvider p;
  ASSERT_THAT(p.Retrieve(), IsOk());
  EXPECT_EQ(p.Filename, home_ + "/.aws/credentials");
}

// Through the chain only "no valid providers" is seen: the providers' own errors are dropped.
TEST_F(EnvTest, ChainHidesTheProvidersErrors) {
  setenv("HOME", home_.c_str(), 1);
  // The id alone makes EnvProvider fail for want of a secret, and the file does not exist yet, so
  // both links of the chain fail for different reasons.
  setenv("AWS_ACCESS_KEY_ID", "id-only", 1);
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<EnvProvider>());
  providers.push_back(std::make_unique<SharedCredentialsProvider>());
  auto creds = NewChainCredentials(std::move(providers));
  EXPECT_THAT(creds->Get(), HasErrorText("NoCredentialProviders: no valid providers in chain"));

  // The holder did not cache the failure, so the same object walks the chain again. The
  // environment still fails and the file now supplies the value.
  WriteFile("[default]\naccess_key=file-id\nsecret_key=file-secret\n");
  auto v = creds->Get();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->AccessKeyID, "file-id");
}

// Equal addresses show that the function hands out one shared object instead of building a new
// error per call. No fixture is needed, as nothing here reads the environment.
TEST(ProcessErrorsTest, AreSharedValues) {
  EXPECT_EQ(&ErrNoValidProvidersFoundInChain(), &ErrNoValidProvidersFoundInChain());
  EXPECT_EQ(ErrStaticCredentialsEmpty().code(), "EmptyStaticCreds");
  EXPECT_EQ(ErrSharedCredentialsHomeNotFound().cause(), nullptr);
}

}  // namespace
}  // namespace credentials
