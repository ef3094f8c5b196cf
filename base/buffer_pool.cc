/*
 * Keeps the process-wide list of release functions and the shared byte pool, which joins that list
 * when it is first asked for. A release copies the list under its lock and runs the functions
 * after unlocking, so one that adds another release cannot deadlock.
 */
#include "base/buffer_pool.h"

namespace base {
namespace {

struct Releases {
  std::mutex mu;
  std::vector<void (*)()> functions;
};
Releases& PoolReleases() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* releases = new Releases();
  return *releases;
}

// Room for the largest answers of a few calls at once.
constexpr size_t kByteBufferBytes = size_t{96} << 20;

void ReleaseByteBuffers() { ByteBuffers().Clear(); }

}  // namespace

BufferPool<std::string>& ByteBuffers() {
  static auto* pool = [] {
    AddPoolRelease(&ReleaseByteBuffers);
    return new BufferPool<std::string>(kByteBufferBytes);
  }();
  return *pool;
}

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
