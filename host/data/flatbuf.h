// host/data/flatbuf.h
//
// A minimal FlatBuffers builder: just what the Arrow IPC metadata needs (tables with scalar and
// offset fields, strings, vectors of offsets and vectors of little-endian structs). Like the
// reference builder it fills its buffer back to front, so every object is written before the
// objects that refer to it, and uoffsets always point forward.
//
// Offsets returned by the builder (Ref) count bytes from the end of the buffer; they stay valid
// while the buffer grows.
//
// Scalars equal to their schema default are left out by the callers (as the reference builder
// does without force_defaults); the builder itself writes whatever it is given.
//
// Thread safety: one builder per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Arrow encoder writes host-order integers and needs a little-endian machine"
#endif

namespace host::flatbuf {

// A position in the buffer, counted from its end.
using Ref = uint32_t;

class Builder {
 public:
  explicit Builder(size_t initial_capacity = 1024);
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Strings: 4-byte length, bytes, one NUL.
  Ref CreateString(std::string_view s);

  // A vector of `count` structs of `elem_size` bytes each, copied from `data` as is; its elements
  // start aligned to `align`.
  Ref CreateStructVector(const void* data, size_t count, size_t elem_size, size_t align);

  // A vector of references to tables or strings, in the given order.
  Ref CreateOffsetVector(const std::vector<Ref>& refs);

  // Tables: StartTable, then any Add* calls (each slot at most once), then EndTable.
  void StartTable();
  void AddBool(int slot, bool v) { AddScalar<uint8_t>(slot, v ? 1 : 0); }
  void AddU8(int slot, uint8_t v) { AddScalar(slot, v); }
  void AddI16(int slot, int16_t v) { AddScalar(slot, v); }
  void AddI32(int slot, int32_t v) { AddScalar(slot, v); }
  void AddI64(int slot, int64_t v) { AddScalar(slot, v); }
  void AddRef(int slot, Ref target);
  Ref EndTable();

  // Writes the root reference and pads the front so the finished size is a multiple of the
  // largest alignment used. Returns the finished bytes (valid until the builder changes).
  std::string_view Finish(Ref root);

  size_t size() const { return buf_.size() - head_; }

 private:
  template <typename T>
  void AddScalar(int slot, T v) {
    Align(sizeof(T));
    Push(&v, sizeof(T));
    Track(slot);
  }
  void Track(int slot);
  // Makes room for n more bytes in front of the current data.
  void Reserve(size_t n);
  void Push(const void* p, size_t n) {
    Reserve(n);
    head_ -= n;
    std::memcpy(buf_.data() + head_, p, n);
  }
  void PushZeros(size_t n);
  void PushU32(uint32_t v) { Push(&v, 4); }
  // Pads so that the current size is a multiple of `align`.
  void Align(size_t align) { PreAlign(0, align); }
  // Pads so that after `len` more bytes the size is a multiple of `align`.
  void PreAlign(size_t len, size_t align);

  std::vector<uint8_t> buf_;  // data lives in [head_, buf_.size())
  size_t head_;
  size_t min_align_ = 1;

  struct FieldLoc {
    int slot;
    Ref at;
  };
  std::vector<FieldLoc> fields_;  // fields of the table being built
  Ref table_start_ = 0;
};

}  // namespace host::flatbuf
