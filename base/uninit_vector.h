// base/uninit_vector.h
//
// UninitVector<T>: a std::vector whose resize() leaves the new elements of a trivial type
// unwritten, for buffers that are filled right after they are grown. A std::vector<char>
// resized by 20 MB writes 20 MB of zeros first, only for the copy that follows to write the
// same memory again.
//
//   base::UninitVector<char> bytes;
//   bytes.resize(at + n);                       // no zeroing
//   std::memcpy(bytes.data() + at, text, n);
//
// Everything else is std::vector's: reserve, push_back, insert and the value constructors
// initialise as usual; only a default-constructed element of a trivial type is left unset
// (as `T t;` leaves it).
//
// Thread safety: as std::vector.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT: as std::allocator

  // Default-initialises (a trivial type stays unset) where the standard one value-initialises.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace base
