// Arrow round trip: a frame made from the input is encoded as an Arrow IPC file and read back
// by a small reader of the subset the encoder writes (file magic, framed messages, schema field
// names and types, one record batch, footer blocks). Every cell must come back bit for bit.
// The frame also goes through the JSON encoder and long-to-wide.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/data/arrow.h"
#include "host/data/frame.h"
#include "host/data/frame_json.h"
#include "host/data/long_to_wide.h"

namespace {

// Bounds-checked little-endian reads of a byte range; any read outside it is a finding.
class Bytes {
 public:
  // Keeps a view, not a copy: the bytes must outlive this object and each view that Sub returns.
  explicit Bytes(std::string_view b) : b_(b) {}
  size_t size() const { return b_.size(); }
  template <typename T>
  T At(size_t pos) const {
    // The size is compared with what is left after pos, as pos + sizeof(T) could wrap around. With
    // 10 bytes, a 4-byte read at 8 fails, since only 2 are left.
    FUZZ_CHECK(pos <= b_.size() && sizeof(T) <= b_.size() - pos, "read at %zu of %zu", pos,
               b_.size());
    T v;
    // Copying works at any alignment; a cast pointer would need pos to be aligned for T.
    std::memcpy(&v, b_.data() + pos, sizeof v);
    return v;
  }
  std::string_view Sub(size_t pos, size_t n) const {
    FUZZ_CHECK(pos <= b_.size() && n <= b_.size() - pos, "range %zu+%zu of %zu", pos, n, b_.size());
    return b_.substr(pos, n);
  }

 private:
  std::string_view b_;
};

// A FlatBuffers table inside `buf` at `pos`.
struct Table {
  // Not owned: the Bytes must stay alive and in place as long as the table is used.
  const Bytes* buf;
  size_t pos;

  // Position of field `k`, or 0 when the field is absent.
  size_t Field(int k) const {
    // A table starts with a signed distance back to its vtable. At pos 100, a distance of 20 puts
    // the vtable at 80 and -20 puts it at 120; widening with the sign kept makes the unsigned
    // subtraction work for both.
    const size_t vt = pos - static_cast<size_t>(static_cast<int64_t>(buf->At<int32_t>(pos)));
    const uint16_t vsize = buf->At<uint16_t>(vt);
    // Two 16-bit sizes, of the vtable and of the table, come before the slots, so field 0 has its
    // slot at 4 and field 2 at 8.
    const size_t slot = 4 + 2 * static_cast<size_t>(k);
    // A vtable may end before the slots of trailing absent fields: with a size of 8 it covers
    // fields 0 and 1, and field 2 would need 10.
    if (slot + 2 > vsize) return 0;
    const uint16_t off = buf->At<uint16_t>(vt + slot);
    return off == 0 ? 0 : pos + off;
  }
  template <typename T>
  T Scalar(int k, T def) const {
    const size_t f = Field(k);
    // Writers may leave out a field that holds its default, so absence is read as `def`, not as an
    // error.
    return f == 0 ? def : buf->At<T>(f);
  }
  // Target of an offset field (table, vector or string); 0 when absent.
  size_t Ref(int k) const {
    const size_t f = Field(k);
    // Offsets count from the place that stores them: a field at 40 holding 12 leads to 52.
    return f == 0 ? 0 : f + buf->At<uint32_t>(f);
  }
  Table Sub(int k) const {
    const size_t r = Ref(k);
    FUZZ_CHECK(r != 0, "missing table field %d", k);
    return Table{buf, r};
  }
  uint32_t VectorLength(int k) const {
    const size_t r = Ref(k);
    return r == 0 ? 0 : buf->At<uint32_t>(r);
  }
  std::string_view String(int k) const {
    const size_t r = Ref(k);
    if (r == 0) return {};
    // A 32-bit length comes before the characters. An absent string reads as empty, so it matches
    // a field whose name is empty.
    return buf->Sub(r + 4, buf->At<uint32_t>(r));
  }
};

// The first four bytes give the root table's position. The result points at `b`, so pass a named
// Bytes that outlives it, not a temporary.
Table Root(const Bytes& b) { return Table{&b, b.At<uint32_t>(0)}; }

// Tags from Arrow's FlatBuffers schema. The header tags and the type tags belong to two separate
// unions, which is why 3 occurs in both.
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;
constexpr uint8_t kTypeFloatingPoint = 3;
constexpr uint8_t kTypeUtf8 = 5;
constexpr uint8_t kTypeTimestamp = 10;

uint8_t WantType(host::FieldType t) {
  switch (t) {
    case host::FieldType::kTime:
      return kTypeTimestamp;
    case host::FieldType::kNullableFloat64:
      return kTypeFloatingPoint;
    case host::FieldType::kString:
      return kTypeUtf8;
  }
  return 0;
}

// Used for the schema message and for the footer's copy, so both must describe the same fields in
// the same order.
void CheckSchema(const Table& schema, const host::Frame& frame) {
  FUZZ_CHECK(schema.VectorLength(1) == frame.fields.size(), "schema field count");
  const size_t vec = schema.Ref(1);
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    // The vector holds a 4-byte count, then 4-byte offsets, each relative to its own slot: with
    // vec at 100, entry 2 has its slot at 112.
    const size_t slot = vec + 4 + 4 * i;
    const Table field{schema.buf, slot + schema.buf->At<uint32_t>(slot)};
    FUZZ_CHECK(field.String(0) == frame.fields[i].name, "name of field %zu", i);
    FUZZ_CHECK(field.Scalar<uint8_t>(2, 0) == WantType(frame.fields[i].type()), "type of %zu", i);
  }
}

// Matches the 16-byte struct stored inline in the batch's buffer vector, offset first.
struct BufferRef {
  int64_t offset;
  int64_t length;
};

// Walks the columns in frame order, with one node per column and the buffers taken in sequence. In
// the batch table, field 0 is the row count, 1 the nodes and 2 the buffers.
void CheckBatch(const Table& batch, std::string_view body, const host::Frame& frame) {
  const size_t rows = frame.rows();
  FUZZ_CHECK(batch.Scalar<int64_t>(0, 0) == static_cast<int64_t>(rows), "batch length");
  FUZZ_CHECK(batch.VectorLength(1) == frame.fields.size(), "node count");
  const size_t nodes = batch.Ref(1) + 4;
  const size_t nbuf = batch.VectorLength(2);
  const size_t bufs = batch.Ref(2) + 4;
  const Bytes b(body);
  size_t next = 0;
  // Hands out the next buffer on each call, so the calls below must follow the file's order:
  // validity, values, then the characters for a string column. One call too many or too few would
  // shift all later columns.
  const auto buffer = [&]() -> std::string_view {
    FUZZ_CHECK(next < nbuf, "too few buffers");
    const BufferRef r{batch.buf->At<int64_t>(bufs + 16 * next),
                      batch.buf->At<int64_t>(bufs + 16 * next + 8)};
    ++next;
    FUZZ_CHECK(r.offset >= 0 && r.length >= 0 && r.offset % 8 == 0, "buffer placement");
    return b.Sub(static_cast<size_t>(r.offset), static_cast<size_t>(r.length));
  };
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const host::Field& f = frame.fields[i];
    const int64_t node_len = batch.buf->At<int64_t>(nodes + 16 * i);
    const int64_t node_nulls = batch.buf->At<int64_t>(nodes + 16 * i + 8);
    FUZZ_CHECK(node_len == static_cast<int64_t>(rows), "node length of %zu", i);
    const std::string_view validity = buffer();
    const Bytes values(buffer());
    switch (f.type()) {
      case host::FieldType::kTime:
        FUZZ_CHECK(node_nulls == 0 && validity.empty(), "time nulls");
        for (size_t r = 0; r < rows; ++r) {
          FUZZ_CHECK(values.At<int64_t>(8 * r) == f.times()[r].UnixNanoWrapping(),
                     "time cell %zu of %zu", r, i);
        }
        break;
      case host::FieldType::kNullableFloat64: {
        int64_t nulls = 0;
        for (size_t r = 0; r < rows; ++r) {
          const std::optional<double>& want = f.floats()[r];
          // An empty validity buffer means that no cell is null. Otherwise bits count from the
          // lowest: row 10 is bit 2 of byte 1.
          const bool valid =
              validity.empty() ||
              ((static_cast<uint8_t>(Bytes(validity).At<uint8_t>(r / 8)) >> (r % 8)) & 1) != 0;
          FUZZ_CHECK(valid == want.has_value(), "validity of cell %zu of %zu", r, i);
          // A null still takes up its 8-byte slot, whose content is not compared; that is why the
          // value below is indexed by r alone.
          if (!want) {
            ++nulls;
            continue;
          }
          const double got = values.At<double>(8 * r);
          // Compares bits, because == would reject an equal NaN and accept 0.0 for -0.0.
          FUZZ_CHECK(std::memcmp(&got, &*want, sizeof got) == 0, "float cell %zu of %zu", r, i);
        }
        FUZZ_CHECK(node_nulls == nulls, "null count of %zu", i);
        break;
      }
      case host::FieldType::kString: {
        FUZZ_CHECK(node_nulls == 0 && validity.empty(), "string nulls");
        const Bytes data(buffer());
        // There is one more offset than rows, so this first one is read even for a column without
        // rows.
        FUZZ_CHECK(values.At<int32_t>(0) == 0, "first offset");
        for (size_t r = 0; r < rows; ++r) {
          // Cell r spans offsets r to r + 1: "ab", "" and "c" give 0, 2, 2, 3, and the empty cell
          // has equal ends.
          const int32_t a = values.At<int32_t>(4 * r);
          const int32_t e = values.At<int32_t>(4 * r + 4);
          FUZZ_CHECK(a >= 0 && e >= a, "offsets of cell %zu of %zu", r, i);
          FUZZ_CHECK(data.Sub(static_cast<size_t>(a), static_cast<size_t>(e - a)) == f.strings()[r],
                     "string cell %zu of %zu", r, i);
        }
        break;
      }
    }
  }
  // Catches buffers beyond those the columns account for.
  FUZZ_CHECK(next == nbuf, "unread buffers");
}

void CheckArrowFile(const std::string& file, const host::Frame& frame) {
  const Bytes all(file);
  // The size test must come first: it keeps this comparison, and the later subtractions of 6 and
  // 10, inside the file.
  FUZZ_CHECK(file.size() >= 24 && std::memcmp(file.data(), "ARROW1\0\0", 8) == 0, "head magic");
  FUZZ_CHECK(file.compare(file.size() - 6, 6, "ARROW1") == 0, "tail magic");

  // Messages, in order: the schema, then record batches, then the end-of-stream marker.
  size_t at = 8;
  int schemas = 0;
  std::vector<size_t> batch_offsets;
  for (;;) {
    FUZZ_CHECK(all.At<uint32_t>(at) == 0xFFFFFFFFu, "continuation marker at %zu", at);
    const int32_t meta_len = all.At<int32_t>(at + 4);
    // A zero length after the marker ends the stream; skipping these 8 bytes leaves `at` on the
    // footer.
    if (meta_len == 0) {
      at += 8;
      break;
    }
    // Metadata must end on a multiple of 8, where the body starts: from 8, a length of 240 ends at
    // 256.
    FUZZ_CHECK(meta_len > 0 && (at + 8 + static_cast<size_t>(meta_len)) % 8 == 0,
               "metadata length %d", meta_len);
    const Bytes meta(all.Sub(at + 8, static_cast<size_t>(meta_len)));
    const Table msg = Root(meta);
    // In a message, field 1 is the header's tag, 2 the header itself and 3 the body length.
    const uint8_t kind = msg.Scalar<uint8_t>(1, 0);
    const int64_t body_len = msg.Scalar<int64_t>(3, 0);
    FUZZ_CHECK(body_len >= 0 && body_len % 8 == 0, "body length");
    const std::string_view body =
        all.Sub(at + 8 + static_cast<size_t>(meta_len), static_cast<size_t>(body_len));
    if (kind == kHeaderSchema) {
      // The count goes up inside the check, and the tests of `schemas` below rely on that.
      FUZZ_CHECK(schemas++ == 0 && batch_offsets.empty(), "schema not first");
      CheckSchema(msg.Sub(2), frame);
    } else {
      FUZZ_CHECK(kind == kHeaderRecordBatch && schemas == 1, "message kind %d", kind);
      CheckBatch(msg.Sub(2), body, frame);
      // Records where the message's marker starts, which is the position the footer's block must
      // give.
      batch_offsets.push_back(at);
    }
    at += 8 + static_cast<size_t>(meta_len) + static_cast<size_t>(body_len);
  }
  FUZZ_CHECK(schemas == 1 && batch_offsets.size() <= 1, "one schema, at most one batch");
  // A frame without rows may come with an empty batch or with none.
  if (frame.rows() > 0) FUZZ_CHECK(batch_offsets.size() == 1, "rows without a batch");

  // Footer: its size sits before the tail magic; its blocks point at the batches.
  const int32_t footer_len = all.At<int32_t>(file.size() - 10);
  // Leaves no room for stray bytes between the end marker, the footer and its length.
  FUZZ_CHECK(footer_len > 0 && at + static_cast<size_t>(footer_len) + 10 == file.size(),
             "footer length %d", footer_len);
  const Bytes footer(all.Sub(at, static_cast<size_t>(footer_len)));
  const Table root = Root(footer);
  CheckSchema(root.Sub(1), frame);
  FUZZ_CHECK(root.VectorLength(3) == batch_offsets.size(), "footer block count");
  const size_t blocks = root.Ref(3) + 4;
  for (size_t i = 0; i < batch_offsets.size(); ++i) {
    // Blocks are 24-byte structs that begin with the message offset, the one part compared here.
    FUZZ_CHECK(footer.At<int64_t>(blocks + 24 * i) == static_cast<int64_t>(batch_offsets[i]),
               "block offset");
  }
}

// Turns the input into a frame of 0 to 5 columns, all with the same 0 to 23 rows, since the checks
// index each column by the frame's row count.
host::Frame MakeFrame(fuzz::Input& in) {
  host::Frame frame;
  frame.name = std::string(in.Piece());
  frame.ref_id = in.Bool() ? "A" : "";
  if (in.Bool()) frame.meta = host::FrameMeta{in.Bool() ? "timeseries-long" : "table", {0, 1}};
  const size_t nfields = in.Byte() % 6;
  const size_t rows = in.Byte() % 24;
  for (size_t i = 0; i < nfields; ++i) {
    const uint8_t kind = in.Byte();
    std::string name(in.Piece());
    switch (kind % 3) {
      case 0: {
        host::TimeColumn col;
        for (size_t r = 0; r < rows; ++r) {
          const uint64_t v = in.U64();
          // The shift keeps the seconds from being negative. Divided, they stay near the range
          // that 64-bit nanoseconds can hold; undivided, they can go far beyond it, which
          // exercises the wrapping conversion.
          col.push_back(base::Instant{static_cast<int64_t>(v >> 1) / (in.Bool() ? 1 : 1000000000),
                                      static_cast<int32_t>(v % 1000000000)});
        }
        frame.fields.push_back(host::Field::Time(std::move(name), std::move(col)));
        break;
      }
      case 1: {
        host::FloatColumn col;
        for (size_t r = 0; r < rows; ++r) {
          if (in.Byte() % 4 == 0) {
            col.push_back(std::nullopt);
            continue;
          }
          // Raw bits also reach NaNs with payloads, infinities and subnormal numbers.
          const uint64_t bits = in.U64();
          double d;
          std::memcpy(&d, &bits, sizeof d);
          col.push_back(d);
        }
        frame.fields.push_back(host::Field::Float(std::move(name), std::move(col)));
        break;
      }
      default: {
        host::StringColumn col;
        for (size_t r = 0; r < rows; ++r) col.emplace_back(in.Piece());
        frame.fields.push_back(host::Field::String(std::move(name), std::move(col)));
        break;
      }
    }
    // The byte that chose the type also decides the extras: 25 gives a float column (25 % 3 is 1)
    // with both labels and a config.
    if (kind & 8) frame.fields.back().labels = host::Labels{{std::string(in.Piece()), "v"}};
    if (kind & 16) frame.fields.back().config = host::FieldConfig{std::string(in.Piece())};
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const host::Frame frame = MakeFrame(in);
  // Only frames within the encoder's limits are encoded as Arrow; the JSON check below runs for
  // every frame.
  if (host::CheckArrowLimits(frame).ok()) {
    const std::string file = host::MarshalArrow(frame);
    CheckArrowFile(file, frame);
    FUZZ_CHECK(host::MarshalArrow(frame) == file, "encoding is not repeatable");
  }
  const std::string json = host::MarshalFrameJSON(frame);
  FUZZ_CHECK(!json.empty() && json.front() == '{' && json.back() == '}', "JSON object");
  // A frame that cannot be made wide is skipped, not reported. The wide frame has its own shape,
  // so its limits are checked anew.
  if (auto wide = host::LongToWide(frame); wide.ok() && host::CheckArrowLimits(*wide).ok()) {
    CheckArrowFile(host::MarshalArrow(*wide), *wide);
  }
  return 0;
}
