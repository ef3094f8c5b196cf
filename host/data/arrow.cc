#include "host/data/arrow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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
  int64_t null_count = 0;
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
        const FloatColumn& col = field.floats();
        int64_t nulls = static_cast<int64_t>(rows - fl.rows_present);  // missing cells are null
        for (size_t r = 0; r < fl.rows_present; ++r) nulls += col[r].has_value() ? 0 : 1;
        fl.null_count = nulls;
        // Without nulls the validity buffer is left empty, as the SDK writes it.
        fl.validity = place(nulls > 0 ? (rows + 7) / 8 : 0);
        fl.values = place(rows * 8);
        break;
      }
      case FieldType::kString: {
        const StringColumn& col = field.strings();
        size_t bytes = 0;
        for (size_t r = 0; r < fl.rows_present; ++r) bytes += col[r].size();
        fl.validity = place(0);
        fl.values = place((rows + 1) * 4);
        fl.data = place(bytes);
        break;
      }
    }
    body.nodes.push_back(FieldNode{static_cast<int64_t>(rows), fl.null_count});
  }
  body.length = at;
  return body;
}

// Writes the body into `out`, which holds body.length zero bytes.
void WriteBody(const Frame& frame, const BodyLayout& body, char* out) {
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const Field& field = frame.fields[i];
    const FieldLayout& fl = body.fields[i];
    const size_t n = fl.rows_present;
    char* values = out + fl.values.offset;
    switch (field.type()) {
      case FieldType::kTime: {
        const TimeColumn& col = field.times();
        for (size_t r = 0; r < n; ++r) {
          const int64_t ns = col[r].UnixNanoWrapping();
          std::memcpy(values + r * 8, &ns, 8);
        }
        break;
      }
      case FieldType::kNullableFloat64: {
        const FloatColumn& col = field.floats();
        if (fl.null_count == 0) {
          for (size_t r = 0; r < n; ++r) std::memcpy(values + r * 8, &*col[r], 8);
          break;
        }
        auto* validity = reinterpret_cast<unsigned char*>(out + fl.validity.offset);
        for (size_t r = 0; r < n; ++r) {
          if (!col[r]) continue;  // null: bit 0, value 0
          validity[r >> 3] |= static_cast<unsigned char>(1u << (r & 7));
          std::memcpy(values + r * 8, &*col[r], 8);
        }
        break;
      }
      case FieldType::kString: {
        const StringColumn& col = field.strings();
        char* data = out + fl.data.offset;
        int32_t end = 0;
        // offsets[0] is already 0.
        for (size_t r = 0; r < n; ++r) {
          const std::string& s = col[r];
          std::memcpy(data + end, s.data(), s.size());
          end += static_cast<int32_t>(s.size());
          std::memcpy(values + (r + 1) * 4, &end, 4);
        }
        for (size_t r = n; r < static_cast<size_t>(body.nodes[i].length); ++r) {
          std::memcpy(values + (r + 1) * 4, &end, 4);
        }
        break;
      }
    }
  }
}

// An encapsulated message: continuation marker, padded length, FlatBuffer, zero padding.
size_t MessageSize(std::string_view fb) { return 8 + Pad8(fb.size()); }

char* PutMessage(char* p, std::string_view fb) {
  const int32_t len = static_cast<int32_t>(Pad8(fb.size()));
  std::memcpy(p, &kContinuation, 4);
  std::memcpy(p + 4, &len, 4);
  std::memcpy(p + 8, fb.data(), fb.size());
  return p + 8 + len;  // the padding is already zero
}

}  // namespace

std::string MarshalArrow(const Frame& frame) {
  const size_t rows = frame.rows();

  Builder schema_builder;
  const std::string_view schema_msg = schema_builder.Finish(
      MessageTable(schema_builder, kHeaderSchema, SchemaTable(schema_builder, frame), 0));

  // One record batch with every row; none at all for a frame without rows.
  BodyLayout body;
  Builder batch_builder(256 + frame.fields.size() * 64);
  std::string_view batch_msg;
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

  std::string out(total, '\0');
  char* p = out.data();
  std::memcpy(p, kMagic, 6);
  PutMessage(p + schema_at, schema_msg);
  if (rows > 0) {
    char* body_at = PutMessage(p + batch_at, batch_msg);
    WriteBody(frame, body, body_at);
  }
  std::memcpy(p + eos_at, &kContinuation, 4);  // then int32 0
  std::memcpy(p + footer_at, footer.data(), footer.size());
  const int32_t footer_len = static_cast<int32_t>(footer.size());
  std::memcpy(p + footer_at + footer.size(), &footer_len, 4);
  std::memcpy(p + footer_at + footer.size() + 4, kMagic, 6);
  return out;
}

}  // namespace host
