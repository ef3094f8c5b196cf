#include "host/data/arrow.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "host/data/flatbuf.h"
#include "host/data/json_text.h"

namespace host {
namespace {

using flatbuf::Builder;
using flatbuf::Ref;
using json_text::Escapes;

// Arrow metadata enums and union ids (little subset).
constexpr int16_t kMetadataV5 = 4;
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;
constexpr uint8_t kTypeFloatingPoint = 3;
constexpr uint8_t kTypeUtf8 = 5;
constexpr uint8_t kTypeTimestamp = 10;
constexpr int16_t kPrecisionDouble = 2;
constexpr int16_t kUnitNanosecond = 3;

constexpr char kMagic[] = "ARROW1";  // 6 bytes in the file
constexpr uint32_t kContinuation = 0xFFFFFFFFu;

// The encoder's staging buffer, and the rows of a fixed-width column it takes at once.
constexpr size_t kStageBytes = 8192;
constexpr size_t kBlockRows = 256;
static_assert(kBlockRows % 8 == 0 && kBlockRows * 8 <= kStageBytes);
constexpr size_t kOffsetBlockRows = kStageBytes / 4;  // text offsets are 4 bytes

constexpr size_t Pad8(size_t n) { return (n + 7) & ~size_t{7}; }

// Structs stored inline in FlatBuffers vectors.
struct FieldNode {
  int64_t length;
  int64_t null_count;
};
struct BufferSpec {
  int64_t offset;
  int64_t length;
};
struct Block {
  int64_t offset;
  int32_t meta_data_length;
  int32_t padding;
  int64_t body_length;
};
static_assert(sizeof(FieldNode) == 16 && sizeof(BufferSpec) == 16 && sizeof(Block) == 24);

// ---- schema ----

Ref KeyValue(Builder& b, std::string_view key, std::string_view value) {
  const Ref k = b.CreateString(key);
  const Ref v = b.CreateString(value);
  b.StartTable();
  b.AddRef(0, k);
  b.AddRef(1, v);
  return b.EndTable();
}

Ref FieldTable(Builder& b, const Field& field, std::string& scratch) {
  const Ref name = b.CreateString(field.name);

  uint8_t type_type = 0;
  Ref type = 0;
  bool nullable = false;
  const char* tstype = "";
  switch (field.type()) {
    case FieldType::kTime:
      b.StartTable();
      b.AddI16(0, kUnitNanosecond);
      type = b.EndTable();
      type_type = kTypeTimestamp;
      tstype = "time";
      break;
    case FieldType::kNullableFloat64:
      b.StartTable();
      b.AddI16(0, kPrecisionDouble);
      type = b.EndTable();
      type_type = kTypeFloatingPoint;
      nullable = true;
      tstype = "number";
      break;
    case FieldType::kString:
      b.StartTable();
      type = b.EndTable();
      type_type = kTypeUtf8;
      tstype = "string";
      break;
  }

  const Ref children = b.CreateOffsetVector({});

  // Field metadata in ascending key order: config, labels, tstype.
  std::vector<Ref> kvs;
  if (field.config) {
    scratch.clear();
    json_text::AppendConfig(scratch, *field.config, Escapes::kEncodingJSON);
    kvs.push_back(KeyValue(b, "config", scratch));
  }
  if (field.labels) {
    scratch.clear();
    json_text::AppendLabels(scratch, *field.labels, Escapes::kEncodingJSON);
    kvs.push_back(KeyValue(b, "labels", scratch));
  }
  kvs.push_back(KeyValue(b, "tstype", tstype));
  const Ref metadata = b.CreateOffsetVector(kvs);

  b.StartTable();
  b.AddRef(0, name);
  if (nullable) b.AddBool(1, true);
  b.AddU8(2, type_type);
  b.AddRef(3, type);
  b.AddRef(5, children);
  b.AddRef(6, metadata);
  return b.EndTable();
}

Ref SchemaTable(Builder& b, const Frame& frame) {
  std::string scratch;
  std::vector<Ref> fields;
  fields.reserve(frame.fields.size());
  for (const Field& f : frame.fields) fields.push_back(FieldTable(b, f, scratch));
  const Ref field_vec = b.CreateOffsetVector(fields);

  // Frame metadata in ascending key order: meta, name, refId.
  std::vector<Ref> kvs;
  if (frame.meta) {
    scratch.clear();
    json_text::AppendMeta(scratch, *frame.meta, Escapes::kEncodingJSON);
    kvs.push_back(KeyValue(b, "meta", scratch));
  }
  kvs.push_back(KeyValue(b, "name", frame.name));
  kvs.push_back(KeyValue(b, "refId", frame.ref_id));
  const Ref metadata = b.CreateOffsetVector(kvs);

  b.StartTable();
  b.AddRef(1, field_vec);
  b.AddRef(2, metadata);
  return b.EndTable();
}

Ref MessageTable(Builder& b, uint8_t header_type, Ref header, int64_t body_length) {
  b.StartTable();
  if (body_length != 0) b.AddI64(3, body_length);
  b.AddRef(2, header);
  b.AddI16(0, kMetadataV5);
  b.AddU8(1, header_type);
  return b.EndTable();
}

// ---- record batch layout ----

// Where one field's buffers go in the body, and what they hold.
struct FieldLayout {
  size_t rows_present = 0;  // cells the column really has (at most the frame's row count)
  bool has_nulls = false;
  BufferSpec validity{}, values{}, data{};  // data: strings only
};

struct BodyLayout {
  std::vector<FieldLayout> fields;
  std::vector<FieldNode> nodes;
  std::vector<BufferSpec> buffers;
  size_t length = 0;
};

BodyLayout PlanBody(const Frame& frame, size_t rows) {
  BodyLayout body;
  body.fields.resize(frame.fields.size());
  body.nodes.reserve(frame.fields.size());
  body.buffers.reserve(frame.fields.size() * 3);
  size_t at = 0;
  const auto place = [&](size_t length) {
    BufferSpec spec{static_cast<int64_t>(at), static_cast<int64_t>(length)};
    at += Pad8(length);
    body.buffers.push_back(spec);
    return spec;
  };
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const Field& field = frame.fields[i];
    FieldLayout& fl = body.fields[i];
    fl.rows_present = std::min(rows, field.size());
    switch (field.type()) {
      case FieldType::kTime:
        fl.validity = place(0);
        fl.values = place(rows * 8);
        break;
      case FieldType::kNullableFloat64: {
        // Whether any cell is null decides the layout (without nulls the validity buffer is left
        // empty, as the SDK writes it); the count itself is taken while writing the values.
        const FloatColumn& col = field.floats();
        const auto end = col.begin() + static_cast<std::ptrdiff_t>(fl.rows_present);
        fl.has_nulls = fl.rows_present < rows ||  // missing cells are null
                       std::find(col.begin(), end, std::nullopt) != end;
        fl.validity = place(fl.has_nulls ? (rows + 7) / 8 : 0);
        fl.values = place(rows * 8);
        break;
      }
      case FieldType::kString: {
        const StringColumn& col = field.strings();
        const size_t bytes = fl.rows_present ? col.ends()[fl.rows_present - 1] : 0;
        fl.validity = place(0);
        fl.values = place((rows + 1) * 4);
        fl.data = place(bytes);
        break;
      }
    }
    body.nodes.push_back(FieldNode{static_cast<int64_t>(rows), 0});  // nulls: see WriteBody
  }
  body.length = at;
  return body;
}

// Appends to the output string, staging small pieces in a buffer that stays in the L1 cache so
// the output (fresh, cold memory) is written once, in large sequential copies, with no separate
// zeroing pass.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { Flush(); }

  void Put(const void* p, size_t n) {
    if (n > sizeof(stage_) - used_) {
      Flush();
      if (n > sizeof(stage_) / 2) {
        CheckRoom(n);
        out_.append(static_cast<const char*>(p), n);
        return;
      }
    }
    std::memcpy(stage_ + used_, p, n);
    used_ += n;
  }
  // Room for n bytes in the stage (REQUIRES: n <= kStageBytes); Commit(n) keeps them.
  char* Room(size_t n) {
    if (n > sizeof(stage_) - used_) Flush();
    return stage_ + used_;
  }
  void Commit(size_t n) { used_ += n; }
  template <typename T>
  void PutValue(T v) {
    if (sizeof(T) > sizeof(stage_) - used_) Flush();
    std::memcpy(stage_ + used_, &v, sizeof(T));
    used_ += sizeof(T);
  }
  // Appends n zero bytes and returns their position in the output, to be filled through At().
  size_t Zeros(size_t n) {
    Flush();
    const size_t at = out_.size();
    CheckRoom(n);
    out_.append(n, '\0');
    return at;
  }
  // REQUIRES: the output's capacity was reserved up front, so appends never move it.
  char* At(size_t pos) { return out_.data() + pos; }
  // Pads with zeros up to the next multiple of 8 of the output size.
  void Pad() {
    const size_t size = out_.size() + used_;
    static constexpr char kZeros[8] = {};
    Put(kZeros, Pad8(size) - size);
  }
  void Flush() {
    CheckRoom(used_);
    out_.append(stage_, used_);
    used_ = 0;
  }

 private:
  // The output was reserved at its exact final size, and pointers from At() are held across
  // appends: growing it would leave them dangling. Never happens unless the size computation
  // and the writer disagree, a bug that must not turn into a silent memory corruption.
  void CheckRoom(size_t n) const {
    if (out_.size() + n > out_.capacity()) std::abort();
  }

  std::string& out_;
  size_t used_ = 0;
  char stage_[kStageBytes];
};

// Appends the body: each field's buffers in order, each padded to 8 bytes. A float column's
// validity bitmap, which comes before its values, is appended as zeros first and filled in while
// the values are written, so the column is read once.
//
// Sets body.nodes[i].null_count on the way.
void WriteBody(const Frame& frame, BodyLayout& body, Sink& sink) {
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const Field& field = frame.fields[i];
    const FieldLayout& fl = body.fields[i];
    const size_t rows = static_cast<size_t>(body.nodes[i].length);
    const size_t n = fl.rows_present;  // cells beyond it: zero / null / empty
    switch (field.type()) {
      case FieldType::kTime: {
        const TimeColumn& col = field.times();
        for (size_t r0 = 0; r0 < n; r0 += kBlockRows) {
          const size_t m = std::min(kBlockRows, n - r0);
          char* d = sink.Room(m * 8);
          for (size_t k = 0; k < m; ++k) {
            const int64_t ns = col[r0 + k].UnixNanoWrapping();
            std::memcpy(d + k * 8, &ns, 8);
          }
          sink.Commit(m * 8);
        }
        if (rows > n) sink.Zeros((rows - n) * 8);
        sink.Pad();
        break;
      }
      case FieldType::kNullableFloat64: {
        const FloatColumn& col = field.floats();
        unsigned char* validity = nullptr;
        size_t present = 0;
        if (fl.has_nulls) {
          const size_t at = sink.Zeros(Pad8(static_cast<size_t>(fl.validity.length)));
          validity = reinterpret_cast<unsigned char*>(sink.At(at));
        }
        // A block of rows at a time (a multiple of 8, so validity bytes are whole).
        for (size_t r0 = 0; r0 < n; r0 += kBlockRows) {
          const size_t m = std::min(kBlockRows, n - r0);
          char* d = sink.Room(m * 8);
          for (size_t k = 0; k < m; ++k) {
            const std::optional<double>& cell = col[r0 + k];
            const double v = cell.has_value() ? *cell : 0.0;  // zero under a null
            std::memcpy(d + k * 8, &v, 8);
            present += cell.has_value() ? 1 : 0;
          }
          sink.Commit(m * 8);
          if (validity) {
            for (size_t k = 0; k < m; k += 8) {
              unsigned bits = 0;
              for (size_t j = 0; j < 8 && k + j < m; ++j) {
                bits |= (col[r0 + k + j].has_value() ? 1u : 0u) << j;
              }
              validity[(r0 + k) >> 3] = static_cast<unsigned char>(bits);
            }
          }
        }
        if (validity) body.nodes[i].null_count = static_cast<int64_t>(rows - present);
        if (rows > n) sink.Zeros((rows - n) * 8);
        sink.Pad();
        break;
      }
      case FieldType::kString: {
        // The column's own end offsets, narrowed to the wire's int32 (CheckArrowLimits rejects
        // longer text; unsigned here so that a frame nobody checked gives wrong offsets, never
        // undefined behaviour), then its texts in one piece.
        const StringColumn& col = field.strings();
        const size_t* ends = col.ends();
        sink.PutValue<uint32_t>(0);
        for (size_t r0 = 0; r0 < n; r0 += kOffsetBlockRows) {
          const size_t m = std::min(kOffsetBlockRows, n - r0);
          char* d = sink.Room(m * 4);
          for (size_t k = 0; k < m; ++k) {
            const auto end = static_cast<uint32_t>(ends[r0 + k]);
            std::memcpy(d + k * 4, &end, 4);
          }
          sink.Commit(m * 4);
        }
        const size_t bytes = n ? ends[n - 1] : 0;
        for (size_t r = n; r < rows; ++r) sink.PutValue(static_cast<uint32_t>(bytes));
        sink.Pad();
        if (bytes) sink.Put(col.byte_data(), bytes);
        sink.Pad();
        break;
      }
    }
  }
}

// An encapsulated message: continuation marker, padded length, FlatBuffer, zero padding.
size_t MessageSize(std::string_view fb) { return 8 + Pad8(fb.size()); }

void PutMessage(Sink& sink, std::string_view fb) {
  sink.PutValue<uint32_t>(kContinuation);
  sink.PutValue<int32_t>(static_cast<int32_t>(Pad8(fb.size())));
  sink.Put(fb.data(), fb.size());
  sink.Pad();
}

// A large output is fresh memory from the kernel, faulted in page by page as it is first
// written; those faults cost more than the encoding itself. Asking for transparent huge pages
// before the first write makes them 512 times fewer. Only an advice: nothing changes if the
// kernel declines.
void AdviseHugePages(std::string& out, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHuge = size_t{2} << 20;
  if (size < 2 * kHuge) return;
  out.reserve(size);
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)out;
  (void)size;
#endif
}

}  // namespace

base::Error CheckArrowLimits(const Frame& frame) {
  const size_t rows = frame.rows();
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const Field& f = frame.fields[i];
    if (f.size() != rows) {
      return base::MakeError("frame has different field lengths, field 0 is len " +
                             std::to_string(rows) + " but field " + std::to_string(i) + " is len " +
                             std::to_string(f.size()));
    }
    if (f.type() != FieldType::kString) continue;
    const uint64_t bytes = f.strings().byte_size();
    if (bytes > static_cast<uint64_t>(INT32_MAX)) {
      return base::MakeError("field " + std::to_string(i) + " holds " + std::to_string(bytes) +
                             " bytes of text, more than one frame field can carry (" +
                             std::to_string(INT32_MAX) + ")");
    }
  }
  return {};
}

std::string MarshalArrow(const Frame& frame) {
  return MarshalArrow(frame, [](size_t) { return std::string(); });
}

std::string MarshalArrow(const Frame& frame, std::string (*buffer_for)(size_t n)) {
  const size_t rows = frame.rows();

  Builder schema_builder;
  const std::string_view schema_msg = schema_builder.Finish(
      MessageTable(schema_builder, kHeaderSchema, SchemaTable(schema_builder, frame), 0));

  // One record batch with every row; none at all for a frame without rows.
  BodyLayout body;
  Builder batch_builder(256 + frame.fields.size() * 64);
  std::string_view batch_msg;
  size_t nodes_in_batch_msg = 0;  // where the FieldNode structs start in batch_msg
  if (rows > 0) {
    body = PlanBody(frame, rows);
    const Ref nodes = batch_builder.CreateStructVector(body.nodes.data(), body.nodes.size(),
                                                       sizeof(FieldNode), 8);
    const Ref buffers = batch_builder.CreateStructVector(body.buffers.data(), body.buffers.size(),
                                                         sizeof(BufferSpec), 8);
    batch_builder.StartTable();
    batch_builder.AddI64(0, static_cast<int64_t>(rows));
    batch_builder.AddRef(1, nodes);
    batch_builder.AddRef(2, buffers);
    const Ref batch = batch_builder.EndTable();
    batch_msg = batch_builder.Finish(
        MessageTable(batch_builder, kHeaderRecordBatch, batch, static_cast<int64_t>(body.length)));
    nodes_in_batch_msg = batch_msg.size() - nodes + 4;  // the vector's elements follow its length
  }

  const size_t schema_at = 8;
  const size_t batch_at = schema_at + MessageSize(schema_msg);
  const size_t eos_at = rows > 0 ? batch_at + MessageSize(batch_msg) + body.length : batch_at;

  Builder footer_builder;
  std::vector<Block> blocks;
  if (rows > 0) {
    blocks.push_back(Block{static_cast<int64_t>(batch_at),
                           static_cast<int32_t>(MessageSize(batch_msg)), 0,
                           static_cast<int64_t>(body.length)});
  }
  const Ref footer_schema = SchemaTable(footer_builder, frame);
  const Ref dictionaries = footer_builder.CreateStructVector(nullptr, 0, sizeof(Block), 8);
  const Ref batches =
      footer_builder.CreateStructVector(blocks.data(), blocks.size(), sizeof(Block), 8);
  footer_builder.StartTable();
  footer_builder.AddRef(1, footer_schema);
  footer_builder.AddRef(2, dictionaries);
  footer_builder.AddRef(3, batches);
  footer_builder.AddI16(0, kMetadataV5);
  const std::string_view footer = footer_builder.Finish(footer_builder.EndTable());

  const size_t footer_at = eos_at + 8;
  const size_t total = footer_at + footer.size() + 4 + 6;

  std::string out = buffer_for(total);
  out.clear();
  AdviseHugePages(out, total);
  out.reserve(total);
  {
    Sink sink(out);
    sink.Put(kMagic, 6);
    sink.Pad();
    PutMessage(sink, schema_msg);
    if (rows > 0) {
      PutMessage(sink, batch_msg);
      WriteBody(frame, body, sink);
    }
    sink.PutValue<uint32_t>(kContinuation);  // end of stream
    sink.PutValue<int32_t>(0);
    sink.Put(footer.data(), footer.size());
    sink.PutValue<int32_t>(static_cast<int32_t>(footer.size()));
    sink.Put(kMagic, 6);
  }
  // The null counts, known only now, go into the FieldNodes of the record batch message.
  for (size_t i = 0; i < body.nodes.size(); ++i) {
    std::memcpy(out.data() + batch_at + 8 + nodes_in_batch_msg + i * sizeof(FieldNode) +
                    offsetof(FieldNode, null_count),
                &body.nodes[i].null_count, 8);
  }
  return out;
}

}  // namespace host
