#include "base/buffer_pool.h"

namespace base {
namespace {

struct Releases {
  std::mutex mu;
  std::vector<void (*)()> functions;
};
Releases& PoolReleases() {
  static auto* releases = new Releases();
  return *releases;
}

}  // namespace

void AddPoolRelease(void (*release)()) {
  Releases& r = PoolReleases();
  std::lock_guard<std::mutex> lock(r.mu);
  r.functions.push_back(release);
}

void ReleasePooledBuffers() {
  std::vector<void (*)()> functions;
  {
    Releases& r = PoolReleases();
    std::lock_guard<std::mutex> lock(r.mu);
    functions = r.functions;
  }
  for (void (*release)() : functions) release();
}

}  // namespace base
