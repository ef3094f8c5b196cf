/*
 * Checks which buffers a pool keeps, hands out and frees, by comparing data addresses and the
 * pool's byte total. The exact totals rely on vectors whose capacity equals the count they were
 * built with or reserved. Other tests cover concurrent use and the process-wide list of release
 * functions.
 */
#include "base/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

constexpr size_t kBig = kMinPooledBytes / sizeof(int64_t);  // elements of the smallest kept buffer

TEST(VectorPoolTest, HandsBackTheSmallestKeptBufferThatFits) {
  VectorPool<int64_t> pool(size_t{1} << 30);
  std::vector<int64_t> small(kBig, 1), large(4 * kBig, 2);
  // Moving a vector keeps its heap block, so these addresses show later which buffer came back.
  const int64_t* small_data = small.data();
  const int64_t* large_data = large.data();
  pool.Give(std::move(large));
  pool.Give(std::move(small));
  // Four units from `large` and one from `small`; bytes are counted by capacity, although both
  // buffers are now empty.
  EXPECT_EQ(pool.bytes(), 5 * kBig * sizeof(int64_t));

  std::vector<int64_t> a = pool.Take(kBig);  // both fit: the smaller one
  EXPECT_EQ(a.data(), small_data);
  EXPECT_TRUE(a.empty());
  std::vector<int64_t> b = pool.Take(2 * kBig);  // only the larger one fits
  EXPECT_EQ(b.data(), large_data);
  EXPECT_TRUE(b.empty());
  EXPECT_GE(b.capacity(), 2 * kBig);
  EXPECT_EQ(pool.bytes(), 0u);

  std::vector<int64_t> c = pool.Take(8 * kBig);  // nothing kept fits: a new buffer
  EXPECT_GE(c.capacity(), 8 * kBig);
  EXPECT_TRUE(c.empty());
}

TEST(VectorPoolTest, ABufferTooSmallGivesWayToTheNewOne) {
  VectorPool<int64_t> pool(size_t{1} << 30);
  pool.Give(std::vector<int64_t>(2 * kBig, 0));
  pool.Give(std::vector<int64_t>(kBig, 0));
  std::vector<int64_t> v = pool.Take(4 * kBig);  // neither fits: the larger one is dropped
  EXPECT_GE(v.capacity(), 4 * kBig);
  // Of the 2 * kBig and kBig buffers, only the smaller is still kept. Giving back the new 4 * kBig
  // one then makes 5 * kBig.
  EXPECT_EQ(pool.bytes(), kBig * sizeof(int64_t));
  pool.Give(std::move(v));
  EXPECT_EQ(pool.bytes(), 5 * kBig * sizeof(int64_t));
}

TEST(VectorPoolTest, KeepsNeitherSmallBuffersNorMoreThanItsLimit) {
  VectorPool<int64_t> pool(3 * kBig * sizeof(int64_t));
  pool.Give(std::vector<int64_t>(kBig - 1, 0));  // under the minimum
  EXPECT_EQ(pool.bytes(), 0u);
  pool.Give(std::vector<int64_t>(2 * kBig, 0));
  pool.Give(std::vector<int64_t>(2 * kBig, 0));  // would pass the limit: freed
  EXPECT_EQ(pool.bytes(), 2 * kBig * sizeof(int64_t));
  // 2 + 1 units reach the limit of 3 exactly, which is still allowed; the refused buffer above
  // would have made 4.
  pool.Give(std::vector<int64_t>(kBig, 0));
  EXPECT_EQ(pool.bytes(), 3 * kBig * sizeof(int64_t));
}

TEST(VectorPoolTest, ManyThreadsTakeAndGive) {
  VectorPool<int64_t> pool(16 * kBig * sizeof(int64_t));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 200; ++i) {
        // Sizes run through one, two and three units, shifted by `t`, so the threads compete for
        // buffers of different sizes.
        std::vector<int64_t> v = pool.Take(kBig * (1 + (i + t) % 3));
        ASSERT_TRUE(v.empty());
        v.assign(kBig, t);  // the buffer is this thread's alone while it holds it
        for (int64_t x : v) ASSERT_EQ(x, t);
        pool.Give(std::move(v));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_LE(pool.bytes(), 16 * kBig * sizeof(int64_t));
}

TEST(BufferPoolTest, KeepsTextBuffersByTheirCapacity) {
  BufferPool<std::string> pool(size_t{1} << 30);
  std::string text;
  text.reserve(kMinPooledBytes);
  // The short text is copied into the reserved block, so the capacity stays large although the
  // size is 11.
  text = "some answer";
  const char* data = text.data();
  pool.Give(std::move(text));
  EXPECT_GE(pool.bytes(), kMinPooledBytes);
  std::string again = pool.Take(kMinPooledBytes);
  EXPECT_EQ(again.data(), data);
  EXPECT_TRUE(again.empty());
  pool.Give(std::string(100, 'x'));  // too small to keep
  // The large buffer is out in `again` and the short string was refused, so nothing is counted.
  EXPECT_EQ(pool.bytes(), 0u);
}

int g_released = 0;
void CountRelease() { ++g_released; }

TEST(BufferPoolTest, ReleaseCallsEveryAddedFunction) {
  // The counter is global, so the test compares against its value at the start.
  const int before = g_released;
  AddPoolRelease(&CountRelease);
  AddPoolRelease(&CountRelease);
  ReleasePooledBuffers();
  EXPECT_EQ(g_released, before + 2);
}

}  // namespace
}  // namespace base
