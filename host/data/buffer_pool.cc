/*
 * Keeps the memory of finished frame columns for reuse, in four process-wide pools for instants,
 * optional doubles, text bytes and text end offsets. Recycle moves a column's buffers into the
 * pool of their kind, and the Take functions build new columns from them. A text column draws on
 * two pools, so its bytes and ends may come from different earlier columns.
 */
#include "host/data/buffer_pool.h"

#include <variant>

namespace host {
namespace {

// The split of kColumnPoolBytes: a table of texts and numbers needs about as many bytes for its
// texts and their end offsets (8 bytes a cell) as for its numbers (16-byte optionals).
VectorPool<base::Instant>& TimePool() {
  // Allocated once and never deleted, so a thread that recycles during process exit still finds a
  // live pool. With 64 MiB in all, the four shares are 8, 24, 24 and 8 MiB.
  static auto* pool = new VectorPool<base::Instant>(kColumnPoolBytes / 8);
  return *pool;
}
VectorPool<std::optional<double>>& FloatPool() {
  static auto* pool = new VectorPool<std::optional<double>>(kColumnPoolBytes * 3 / 8);
  return *pool;
}
base::BufferPool<StringColumn::Bytes>& TextPool() {
  static auto* pool = new base::BufferPool<StringColumn::Bytes>(kColumnPoolBytes * 3 / 8);
  return *pool;
}
base::BufferPool<StringColumn::Ends>& TextEndPool() {
  static auto* pool = new base::BufferPool<StringColumn::Ends>(kColumnPoolBytes / 8);
  return *pool;
}

void GiveTexts(StringColumn column) {
  auto [bytes, ends] = std::move(column).Release();
  TextPool().Give(std::move(bytes));
  TextEndPool().Give(std::move(ends));
}

}  // namespace

TimeColumn TakeTimeColumn(size_t n) { return TimePool().Take(n); }
FloatColumn TakeFloatColumn(size_t n) { return FloatPool().Take(n); }
StringColumn TakeStringColumn(size_t n) {
  return StringColumn(TextPool().TakeLargest(), TextEndPool().Take(n));
}
StringColumn TakeStringColumn(size_t n, size_t bytes) {
  return StringColumn(TextPool().Take(bytes), TextEndPool().Take(n));
}

void Recycle(Frame frame) {
  // Only the column buffers are kept; the rest of the frame is freed on return.
  for (Field& field : frame.fields) {
    switch (field.type()) {
      case FieldType::kTime:
        TimePool().Give(std::move(std::get<TimeColumn>(field.values)));
        break;
      case FieldType::kNullableFloat64:
        FloatPool().Give(std::move(std::get<FloatColumn>(field.values)));
        break;
      case FieldType::kString:
        GiveTexts(std::move(std::get<StringColumn>(field.values)));
        break;
    }
  }
}

void Recycle(std::vector<Frame> frames) {
  for (Frame& frame : frames) Recycle(std::move(frame));
}

void Recycle(TimeColumn column) { TimePool().Give(std::move(column)); }
void Recycle(FloatColumn column) { FloatPool().Give(std::move(column)); }
void Recycle(StringColumn column) { GiveTexts(std::move(column)); }

void ReleasePooledBuffers() {
  TimePool().Clear();
  FloatPool().Clear();
  TextPool().Clear();
  TextEndPool().Clear();
  // The qualifier matters: without it this function would call itself forever.
  base::ReleasePooledBuffers();
}

size_t PooledColumnBytes() {
  // Four separate reads, so the sum is no snapshot while other threads take or give buffers.
  return TimePool().bytes() + FloatPool().bytes() + TextPool().bytes() + TextEndPool().bytes();
}

}  // namespace host
