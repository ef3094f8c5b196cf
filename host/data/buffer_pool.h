// host/data/buffer_pool.h
//
// Buffers kept for reuse from one query to the next. A large answer fills tens of megabytes of
// rows and columns; memory fresh from the kernel costs a page fault per 4 KiB page the first
// time it is written, which here costs more than filling it. A buffer handed back after use is
// kept, up to a fixed number of bytes per pool, and handed out again warm; past that limit it is
// freed as usual. Buffers under kMinPooledBytes are never kept (the allocator serves those well).
//
// Frame columns:
//
//   host::FloatColumn values = host::TakeFloatColumn(rows);  // empty, room for `rows` cells
//   ...
//   std::string bytes = host::MarshalArrow(frame);
//   host::Recycle(std::move(frame));                         // its columns go back to the pools
//
// A frame that is never recycled is simply freed: recycling is an optimisation, never needed
// for correctness.
//
// Memory: the column pools keep at most kColumnPoolBytes in all while the process is idle, and
// ReleasePooledBuffers() frees what every pool of the process keeps (the host layer calls it
// once the process has been idle for a while, so that a plug-in between dashboard refreshes does
// not sit on the buffers of its last large answer).
//
// Thread safety: every function may be called from any number of threads at once; each pool
// has its own lock, held only to pick or store a buffer.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "host/data/frame.h"

namespace host {

inline constexpr size_t kMinPooledBytes = size_t{64} << 10;

template <typename T>
class VectorPool {
 public:
  explicit VectorPool(size_t max_bytes) : max_bytes_(max_bytes) {}
  VectorPool(const VectorPool&) = delete;
  VectorPool& operator=(const VectorPool&) = delete;

  // An empty vector with room for at least `n` elements: the smallest kept buffer that is large
  // enough, or a new one.
  std::vector<T> Take(size_t n) {
    if (n >= kMinPooledBytes / sizeof(T)) {
      std::lock_guard<std::mutex> lock(mu_);
      size_t best = free_.size();
      for (size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].capacity() >= n &&
            (best == free_.size() || free_[i].capacity() < free_[best].capacity())) {
          best = i;
        }
      }
      if (best < free_.size()) {
        std::vector<T> v = std::move(free_[best]);
        free_[best] = std::move(free_.back());
        free_.pop_back();
        bytes_ -= v.capacity() * sizeof(T);
        return v;
      }
    }
    std::vector<T> v;
    v.reserve(n);
    return v;
  }

  // An empty vector over the largest kept buffer, or a new one without room: for buffers whose
  // final size is not known when they are taken.
  std::vector<T> TakeLargest() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return {};
    size_t best = 0;
    for (size_t i = 1; i < free_.size(); ++i) {
      if (free_[i].capacity() > free_[best].capacity()) best = i;
    }
    std::vector<T> v = std::move(free_[best]);
    free_[best] = std::move(free_.back());
    free_.pop_back();
    bytes_ -= v.capacity() * sizeof(T);
    return v;
  }

  // Keeps the buffer of `v` (emptied) when it is large enough and the pool has room.
  void Give(std::vector<T> v) {
    v.clear();
    const size_t bytes = v.capacity() * sizeof(T);
    if (bytes < kMinPooledBytes) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (bytes_ + bytes > max_bytes_) return;  // `v` is freed on return, outside the pool
    bytes_ += bytes;
    free_.push_back(std::move(v));
  }

  // Frees every kept buffer.
  void Clear() {
    std::vector<std::vector<T>> kept;
    {
      std::lock_guard<std::mutex> lock(mu_);
      kept.swap(free_);
      bytes_ = 0;
    }
  }

  // Bytes of the buffers kept now.
  size_t bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  mutable std::mutex mu_;
  const size_t max_bytes_;
  size_t bytes_ = 0;
  std::vector<std::vector<T>> free_;
};

inline constexpr size_t kColumnPoolBytes = size_t{64} << 20;

// Empty columns with room for `n` cells, from the process's column pools. A text column's byte
// buffer, whose final size is not known in advance, is the largest one kept (or a new one).
TimeColumn TakeTimeColumn(size_t n);
FloatColumn TakeFloatColumn(size_t n);
StringColumn TakeStringColumn(size_t n);

// Hands the columns of `frame` (or of every frame), or one column, back to the pools.
void Recycle(Frame frame);
void Recycle(std::vector<Frame> frames);
void Recycle(TimeColumn column);
void Recycle(FloatColumn column);
void Recycle(StringColumn column);

// Bytes the column pools keep now (for tests and benchmarks).
size_t PooledColumnBytes();

// Pools of other modules join ReleasePooledBuffers() by adding a function that frees what they
// keep; it must not take locks of its own callers. Adding the same function twice calls it
// twice.
void AddPoolRelease(void (*release)());

// Frees the buffers of the column pools and calls every added release function.
void ReleasePooledBuffers();

}  // namespace host
