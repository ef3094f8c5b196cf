#include "host/server/data_reply.h"

#include <grpcpp/support/slice.h>

#include "base/buffer_pool.h"

namespace host {
namespace {

// Protocol buffer wire format: a length-delimited field is its key (field number << 3 | 2) and
// the length as varints, then the bytes.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutFieldHead(std::string& out, int field, size_t length) {
  PutVarint(out, static_cast<uint64_t>(field) << 3 | 2);
  PutVarint(out, length);
}

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

size_t FieldSize(int field, size_t length) {
  return VarintSize(static_cast<uint64_t>(field) << 3 | 2) + VarintSize(length) + length;
}

// Field numbers of QueryDataResponse, its map entries and DataResponse.
constexpr int kResponses = 1;
constexpr int kEntryKey = 1;
constexpr int kEntryValue = 2;
constexpr int kFrames = 1;

// A slice over one encoded frame, holding a reference to it until gRPC lets the slice go.
grpc::Slice FrameSlice(const EncodedFrame& frame) {
  auto* hold = new EncodedFrame(frame);
  return grpc::Slice(
      const_cast<char*>(frame->data()), frame->size(),
      [](void* p) { delete static_cast<EncodedFrame*>(p); }, hold);
}

}  // namespace

std::string TakeFrameBuffer(size_t n) { return base::ByteBuffers().Take(n); }

EncodedFrame ShareFrameBuffer(std::string bytes) {
  return EncodedFrame(new std::string(std::move(bytes)), [](const std::string* kept) {
    base::ByteBuffers().Give(std::move(*const_cast<std::string*>(kept)));
    delete kept;
  });
}

pluginv2::QueryDataResponse QueryDataReply::ToMessage() const {
  pluginv2::QueryDataResponse out = message;
  for (const auto& [ref_id, list] : frames) {
    pluginv2::DataResponse& dr = (*out.mutable_responses())[ref_id];
    dr.clear_frames();
    for (const EncodedFrame& f : list) dr.add_frames(*f);
  }
  return out;
}

grpc::Status SerializeReply(const QueryDataReply& reply, grpc::ByteBuffer* out) {
  static const std::vector<EncodedFrame> kNone;
  std::vector<grpc::Slice> slices;
  std::string head;  // the small bytes up to the next frame
  for (const auto& [ref_id, dr] : reply.message.responses()) {
    auto found = reply.frames.find(ref_id);
    const std::vector<EncodedFrame>& list = found == reply.frames.end() ? kNone : found->second;
    std::string rest;  // the data response's other fields
    if (!dr.SerializeToString(&rest)) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "cannot serialize the data response");
    }
    size_t value = rest.size();
    for (const EncodedFrame& f : list) value += FieldSize(kFrames, f->size());
    const size_t entry = FieldSize(kEntryKey, ref_id.size()) + FieldSize(kEntryValue, value);

    PutFieldHead(head, kResponses, entry);
    PutFieldHead(head, kEntryKey, ref_id.size());
    head += ref_id;
    PutFieldHead(head, kEntryValue, value);
    for (const EncodedFrame& f : list) {
      PutFieldHead(head, kFrames, f->size());
      slices.emplace_back(head);
      head.clear();
      if (!f->empty()) slices.push_back(FrameSlice(f));
    }
    head += rest;
  }
  if (!head.empty() || slices.empty()) slices.emplace_back(head);
  grpc::ByteBuffer bytes(slices.data(), slices.size());
  out->Swap(&bytes);
  return grpc::Status::OK;
}

}  // namespace host
