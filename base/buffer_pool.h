// base/buffer_pool.h
//
// Large buffers kept for reuse from one call to the next. Memory fresh from the kernel costs a
// page fault per 4 KiB page the first time it is written, which for the tens of megabytes of a
// large answer costs more than filling them; the allocator gives blocks that large back to the
// kernel when they are freed, so every call would pay again. A buffer handed back after use is
// kept, up to a fixed number of bytes per pool, and handed out again warm; past that limit it is
// freed as usual. Buffers under kMinPooledBytes are never kept (the allocator serves those well).
//
//   static base::BufferPool<std::string>& pool = *new base::BufferPool<std::string>(64 << 20);
//   std::string buf = pool.Take(n);   // empty, room for n bytes
//   ...
//   pool.Give(std::move(buf));        // kept for the next Take, or freed
//
// `Buffer` is std::string or a std::vector: anything with reserve, capacity, clear and a
// value_type.
//
// ReleasePooledBuffers() frees what every pool that joined it keeps: the host layer calls it
// once the process has been idle for a while, so that a plug-in between dashboard refreshes does
// not sit on the buffers of its last large answer.
//
// Thread safety: every function may be called from any number of threads at once; a pool's
// lock is held only to pick or store a buffer.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace base {

inline constexpr size_t kMinPooledBytes = size_t{64} << 10;

template <typename Buffer>
class BufferPool {
 public:
  using Element = typename Buffer::value_type;

  explicit BufferPool(size_t max_bytes) : max_bytes_(max_bytes) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // An empty buffer with room for at least `n` elements: the smallest kept buffer that is large
  // enough, or a new one. When none is large enough, the largest kept one is freed first: the
  // new buffer comes back in its place, and a buffer too small for this call would likely sit
  // unused beside it.
  Buffer Take(size_t n) {
    Buffer dropped;
    if (n >= kMinPooledBytes / sizeof(Element)) {
      std::lock_guard<std::mutex> lock(mu_);
      size_t best = free_.size(), largest = free_.size();
      for (size_t i = 0; i < free_.size(); ++i) {
        const size_t c = free_[i].capacity();
        if (c >= n && (best == free_.size() || c < free_[best].capacity())) best = i;
        if (largest == free_.size() || c > free_[largest].capacity()) largest = i;
      }
      if (best < free_.size()) return RemoveLocked(best);
      if (largest < free_.size()) dropped = RemoveLocked(largest);
    }
    dropped = Buffer();  // freed before the new one is made, outside the lock
    Buffer b;
    b.reserve(n);
    return b;
  }

  // An empty buffer over the largest kept one, or a new one without room: for buffers whose
  // final size is not known when they are taken.
  Buffer TakeLargest() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return {};
    size_t best = 0;
    for (size_t i = 1; i < free_.size(); ++i) {
      if (free_[i].capacity() > free_[best].capacity()) best = i;
    }
    return RemoveLocked(best);
  }

  // Keeps the memory of `b` (emptied) when it is large enough and the pool has room.
  void Give(Buffer b) {
    b.clear();
    const size_t bytes = b.capacity() * sizeof(Element);
    if (bytes < kMinPooledBytes) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (bytes_ + bytes > max_bytes_) return;  // `b` is freed on return, outside the pool
    bytes_ += bytes;
    free_.push_back(std::move(b));
  }

  // Frees every kept buffer.
  void Clear() {
    std::vector<Buffer> kept;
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
  Buffer RemoveLocked(size_t i) {
    Buffer b = std::move(free_[i]);
    free_[i] = std::move(free_.back());
    free_.pop_back();
    bytes_ -= b.capacity() * sizeof(Element);
    return b;
  }

  mutable std::mutex mu_;
  const size_t max_bytes_;
  size_t bytes_ = 0;
  std::vector<Buffer> free_;
};

template <typename T>
using VectorPool = BufferPool<std::vector<T>>;

// The process's pool of large byte buffers, shared by every stage of a call that holds a large
// text for a while: an answer body while it is read, then the encoded frames sent back. One
// call's stages use it one after the other, so the same warm buffer serves them all.
BufferPool<std::string>& ByteBuffers();

// A pool joins ReleasePooledBuffers() by adding a function that frees what it keeps; the
// function must not take locks of its own callers. Adding the same function twice calls it
// twice.
void AddPoolRelease(void (*release)());

// Calls every added release function.
void ReleasePooledBuffers();

}  // namespace base
