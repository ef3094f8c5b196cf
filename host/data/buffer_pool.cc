#include "host/data/buffer_pool.h"

#include <variant>

namespace host {
namespace {

// The split of kColumnPoolBytes: a table of texts and numbers needs about twice as many bytes
// for its text columns (32-byte strings) as for its numbers (16-byte optionals).
VectorPool<base::Instant>& TimePool() {
  static auto* pool = new VectorPool<base::Instant>(kColumnPoolBytes / 8);
  return *pool;
}
VectorPool<std::optional<double>>& FloatPool() {
  static auto* pool = new VectorPool<std::optional<double>>(kColumnPoolBytes * 3 / 8);
  return *pool;
}
VectorPool<std::string>& StringPool() {
  static auto* pool = new VectorPool<std::string>(kColumnPoolBytes / 2);
  return *pool;
}

}  // namespace

TimeColumn TakeTimeColumn(size_t n) { return TimePool().Take(n); }
FloatColumn TakeFloatColumn(size_t n) { return FloatPool().Take(n); }
StringColumn TakeStringColumn(size_t n) { return StringPool().Take(n); }

void Recycle(Frame frame) {
  for (Field& field : frame.fields) {
    switch (field.type()) {
      case FieldType::kTime:
        TimePool().Give(std::move(std::get<TimeColumn>(field.values)));
        break;
      case FieldType::kNullableFloat64:
        FloatPool().Give(std::move(std::get<FloatColumn>(field.values)));
        break;
      case FieldType::kString:
        StringPool().Give(std::move(std::get<StringColumn>(field.values)));
        break;
    }
  }
}

void Recycle(std::vector<Frame> frames) {
  for (Frame& frame : frames) Recycle(std::move(frame));
}

void Recycle(TimeColumn column) { TimePool().Give(std::move(column)); }
void Recycle(FloatColumn column) { FloatPool().Give(std::move(column)); }
void Recycle(StringColumn column) { StringPool().Give(std::move(column)); }

size_t PooledColumnBytes() {
  return TimePool().bytes() + FloatPool().bytes() + StringPool().bytes();
}

}  // namespace host
