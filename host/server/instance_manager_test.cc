/*
 * Checks when InstanceManager makes, reuses, replaces and disposes of instances. The fixture's
 * factory produces FakeInstance objects and counts its runs in made, while Dispose counts in
 * disposed; the tests set these counts against the pointers Get returns and against size(). Each
 * test has a fresh fixture, so both counts start at zero.
 */
#include "host/server/instance_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/error_matchers.h"

namespace host {
namespace {

using ::base::HasErrorText;
using ::base::IsOk;

// An instance that counts its disposals and remembers which settings made it.
class FakeInstance : public Instance {
 public:
  // The counter is held by reference and belongs to the fixture, so it can still be read after the
  // instance is gone.
  FakeInstance(DataSourceInstanceSettings s, std::atomic<int>& disposed)
      : settings(std::move(s)), disposed_(disposed) {}
  // InstanceManager calls nothing but Dispose on an instance, so the three handlers can return
  // empty results.
  base::Result<QueryDataResponse> QueryData(const Context&, const QueryDataRequest&) override {
    return QueryDataResponse{};
  }
  base::Result<CheckHealthResult> CheckHealth(const Context&, const CheckHealthRequest&) override {
    return CheckHealthResult{};
  }
  base::Error CallResource(const Context&, const CallResourceRequest&, ResourceSender&) override {
    return {};
  }
  void Dispose() override { ++disposed_; }
  DataSourceInstanceSettings settings;

 private:
  std::atomic<int>& disposed_;
};

class InstanceManagerTest : public ::testing::Test {
 protected:
  // The returned function captures the fixture, so a manager using it must not outlive the test.
  InstanceFactory Factory() {
    return [this](const DataSourceInstanceSettings& s) -> base::Result<std::unique_ptr<Instance>> {
      // Counted before the failure check, so made is the number of attempts, unlike
      // InstanceManager::created(), which counts successes.
      ++made;
      if (s.json_data == "bad") return base::MakeError("could not make instance");
      return std::unique_ptr<Instance>(new FakeInstance(s, disposed));
    };
  }
  // The id goes into the cache key and last_updated decides whether a cached instance is stale.
  // The json text is not compared, so changing it alone would not replace an instance.
  static PluginContext Ctx(int64_t id, int64_t last_updated, std::string json = "{}") {
    PluginContext pc;
    DataSourceInstanceSettings s;
    s.id = id;
    s.last_updated_ms = last_updated;
    s.json_data = std::move(json);
    pc.data_source_instance_settings = s;
    return pc;
  }
  // Atomic because the concurrent test may run the factory on any of its threads.
  std::atomic<int> made{0};
  std::atomic<int> disposed{0};
};

TEST_F(InstanceManagerTest, ReusesInstanceUntilSettingsChange) {
  InstanceManager m(Factory());
  auto a = m.Get(Ctx(1, 100), "");
  ASSERT_THAT(a, IsOk());
  auto b = m.Get(Ctx(1, 100), "");
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(made, 1);

  // Another last-update time: the old instance is disposed of and a new one made from the new
  // settings.
  auto c = m.Get(Ctx(1, 200), "");
  ASSERT_THAT(c, IsOk());
  // a still holds the old instance, so its address cannot have been reused and differing pointers
  // do mean different instances.
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(made, 2);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(static_cast<FakeInstance*>(c->get())->settings.last_updated_ms, 200);
  EXPECT_EQ(m.size(), 1u);

  // A changed host configuration map also replaces the instance.
  PluginContext with_config = Ctx(1, 200);
  // The last-update time stays 200, so the map alone causes the replacement.
  with_config.grafana_config["GF_APP_URL"] = "http://x";
  auto d = m.Get(with_config, "");
  ASSERT_THAT(d, IsOk());
  EXPECT_NE(c->get(), d->get());
  EXPECT_EQ(disposed, 2);
}

TEST_F(InstanceManagerTest, SeparateInstancesPerDataSourceAndTenant) {
  InstanceManager m(Factory());
  // The three calls give the keys "1##", "2##" and "1#tenant-a#".
  auto a = m.Get(Ctx(1, 100), "");
  auto b = m.Get(Ctx(2, 100), "");
  auto c = m.Get(Ctx(1, 100), "tenant-a");
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  ASSERT_THAT(c, IsOk());
  EXPECT_NE(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(disposed, 0);
}

TEST_F(InstanceManagerTest, FailingFactoryCachesNothingAndIsRetried) {
  InstanceManager m(Factory());
  EXPECT_THAT(m.Get(Ctx(1, 100, "bad"), ""), HasErrorText("could not make instance"));
  EXPECT_THAT(m.Get(Ctx(1, 100, "bad"), ""), HasErrorText("could not make instance"));
  EXPECT_EQ(made, 2);
  // The key's entry stays in the map after a failure; size() skips it because it holds no
  // instance.
  EXPECT_EQ(m.size(), 0u);
  // Fixed settings: the next call makes the instance.
  EXPECT_THAT(m.Get(Ctx(1, 101), ""), IsOk());
  EXPECT_EQ(m.size(), 1u);
  // Broken again: the good instance is dropped, nothing is cached.
  EXPECT_THAT(m.Get(Ctx(1, 102, "bad"), ""), HasErrorText("could not make instance"));
  EXPECT_EQ(m.size(), 0u);
  // Get takes the old instance out before it runs the factory, and disposes of it even when the
  // factory fails.
  EXPECT_EQ(disposed, 1);
}

TEST_F(InstanceManagerTest, CallWithoutDataSourceSettingsFails) {
  InstanceManager m(Factory());
  EXPECT_THAT(m.Get(PluginContext{}, ""),
              HasErrorText("data source instance settings cannot be nil"));
  // The missing settings are noticed before a key is built or the factory runs.
  EXPECT_EQ(made, 0);
}

TEST_F(InstanceManagerTest, ConcurrentFirstCallsMakeOneInstance) {
  InstanceManager m(Factory());
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the joins come before the reads, so the vector
  // needs no lock.
  std::vector<Instance*> got(8, nullptr);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = m.Get(Ctx(7, 1), "");
      if (r.ok()) got[i] = r->get();
    });
  }
  for (auto& t : threads) t.join();
  // The first thread to lock the entry runs the factory; the others wait on that lock and then
  // find the instance cached.
  EXPECT_EQ(made, 1);
  for (Instance* p : got) EXPECT_EQ(p, got[0]);
}

TEST_F(InstanceManagerTest, DestructorDisposesCachedInstances) {
  {
    InstanceManager m(Factory());
    ASSERT_THAT(m.Get(Ctx(1, 1), ""), IsOk());
    ASSERT_THAT(m.Get(Ctx(2, 1), ""), IsOk());
  }
  // Read after the inner scope because the manager's destructor makes these two Dispose calls.
  EXPECT_EQ(disposed, 2);
}

}  // namespace
}  // namespace host
