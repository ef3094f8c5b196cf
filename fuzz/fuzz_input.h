// fuzz/fuzz_input.h
//
// Helpers shared by the fuzz targets: a reader that splits one input into typed pieces (the
// same input always gives the same pieces, whatever the compiler), and
// FUZZ_CHECK, which aborts with a message when a property of the code under test fails.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// The entry point every target defines (libFuzzer's, or replay_main.cc's caller).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  bool empty() const { return size_ == 0; }
  size_t remaining() const { return size_; }

  uint8_t Byte() {
    if (size_ == 0) return 0;
    const uint8_t b = static_cast<uint8_t>(data_[0]);
    ++data_;
    --size_;
    return b;
  }
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return v;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  // A piece that ends at the next byte 0xFF (not included) or at the end of the input.
  std::string_view Piece() {
    const void* end = std::memchr(data_, 0xFF, size_);
    const size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - data_) : size_;
    std::string_view piece(data_, n);
    const size_t used = end ? n + 1 : n;
    data_ += used;
    size_ -= used;
    return piece;
  }
  std::string_view Rest() {
    std::string_view rest(data_, size_);
    data_ += size_;
    size_ = 0;
    return rest;
  }

 private:
  const char* data_;
  size_t size_;
};

}  // namespace fuzz
