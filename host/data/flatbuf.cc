/*
 * Builds a FlatBuffer from back to front: used bytes fill the tail of buf_ from head_ on, and each
 * push moves head_ down. A Ref is a distance from the buffer's end, so it survives growth.
 * Strings, vectors and child tables must be finished before StartTable of the table that points to
 * them, because fields_ and table_start_ describe one open table at a time.
 */
#include "host/data/flatbuf.h"

#include <algorithm>

namespace host::flatbuf {

Builder::Builder(size_t initial_capacity)
    : buf_(std::max<size_t>(initial_capacity, 64)), head_(buf_.size()) {}

void Builder::Reserve(size_t n) {
  if (head_ >= n) return;
  const size_t used = size();
  const size_t capacity = std::max(buf_.size() * 2, used + n + 64);
  std::vector<uint8_t> bigger(capacity);
  // Copied to the tail, which keeps distances from the end unchanged. With 60 of 64 bytes used and
  // n = 8, capacity becomes 132 and head_ 72.
  std::memcpy(bigger.data() + capacity - used, buf_.data() + head_, used);
  buf_.swap(bigger);
  head_ = capacity - used;
}

void Builder::PushZeros(size_t n) {
  Reserve(n);
  head_ -= n;
  std::memset(buf_.data() + head_, 0, n);
}

void Builder::PreAlign(size_t len, size_t align) {
  // Pads so that size() is a multiple of align (a power of two) once len more bytes are pushed:
  // size 10, len 5, align 4 gives 1.
  const size_t pad = (~(size() + len) + 1) & (align - 1);
  PushZeros(pad);
  min_align_ = std::max(min_align_, align);
}

Ref Builder::CreateString(std::string_view s) {
  PreAlign(s.size() + 1, 4);
  PushZeros(1);
  Push(s.data(), s.size());
  PushU32(static_cast<uint32_t>(s.size()));
  return static_cast<Ref>(size());
}

Ref Builder::CreateStructVector(const void* data, size_t count, size_t elem_size, size_t align) {
  const size_t bytes = count * elem_size;
  PreAlign(bytes, 4);
  PreAlign(bytes, align);
  if (bytes > 0) Push(data, bytes);
  PushU32(static_cast<uint32_t>(count));
  return static_cast<Ref>(size());
}

Ref Builder::CreateOffsetVector(const std::vector<Ref>& refs) {
  PreAlign(refs.size() * 4, 4);
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    // Offsets count from the slot itself, whose own Ref will be size() + 4.
    PushU32(static_cast<uint32_t>(size() + 4 - *it));
  }
  PushU32(static_cast<uint32_t>(refs.size()));
  return static_cast<Ref>(size());
}

void Builder::StartTable() {
  fields_.clear();
  table_start_ = static_cast<Ref>(size());
}

void Builder::Track(int slot) { fields_.push_back(FieldLoc{slot, static_cast<Ref>(size())}); }

void Builder::AddRef(int slot, Ref target) {
  Align(4);
  PushU32(static_cast<uint32_t>(size() + 4 - target));
  Track(slot);
}

Ref Builder::EndTable() {
  // The table starts with an int32 that locates its vtable; patched once the vtable is placed.
  Align(4);
  PushU32(0);
  const Ref table = static_cast<Ref>(size());

  int slots = 0;
  // Skipped slots keep offset 0: using only slots 1 and 2 still gives three entries.
  for (const FieldLoc& f : fields_) slots = std::max(slots, f.slot + 1);
  // vtable: its own size, the table's size, then one field offset per slot (0 = absent).
  std::vector<uint16_t> vtable(2 + static_cast<size_t>(slots), 0);
  vtable[0] = static_cast<uint16_t>(vtable.size() * 2);
  vtable[1] = static_cast<uint16_t>(table - table_start_);
  for (const FieldLoc& f : fields_) {
    vtable[2 + static_cast<size_t>(f.slot)] = static_cast<uint16_t>(table - f.at);
  }
  Push(vtable.data(), vtable.size() * 2);
  const Ref vt = static_cast<Ref>(size());

  // vtable position = table position - soffset; the vtable lies in front of the table.
  const int32_t soffset = static_cast<int32_t>(vt - table);
  // Located only after the vtable push, which may have reallocated buf_.
  std::memcpy(buf_.data() + buf_.size() - table, &soffset, 4);
  fields_.clear();
  return table;
}

std::string_view Builder::Finish(Ref root) {
  // Makes the total size a multiple of the largest alignment used, so positions aligned from the
  // end are aligned from the start too.
  PreAlign(4, min_align_);
  PushU32(static_cast<uint32_t>(size() + 4 - root));
  // The view points into buf_, so the builder must outlive it and stay unchanged.
  return std::string_view(reinterpret_cast<const char*>(buf_.data() + head_), size());
}

}  // namespace host::flatbuf
