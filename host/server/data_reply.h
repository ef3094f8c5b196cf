// host/server/data_reply.h
//
// The reply of a QueryData call as it goes on the wire. A large answer's frames are tens of
// megabytes of Arrow; serialising them inside the protobuf message would copy every byte into
// fresh gRPC buffers once more. Here the message is sent without its frames, and each frame's
// bytes are handed to gRPC as a slice of the buffer they were encoded in: the wire bytes are
// those of the full pluginv2.QueryDataResponse (each data response's frames, in order, then its
// other fields), which any protobuf reader reads as the same message.
//
//   QueryDataReply reply;
//   ToReply(std::move(answer), pluginv2::ARROW, &reply);  // convert.h
//   // returned from the hand-written Data service; gRPC serialises it below.
//
// An encoded frame's buffer goes back to the byte-buffer pool (base::ByteBuffers) once gRPC has
// sent it and the reply is gone, so the next large answer is encoded into warm memory.
//
// Thread safety: a reply is a plain value; its frames are shared, immutable buffers that may be
// released from any thread.
#pragma once

#include <grpcpp/impl/serialization_traits.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/proto/pluginv2.pb.h"

namespace host {

using EncodedFrame = std::shared_ptr<const std::string>;

// An empty buffer with room for `n` bytes of one encoded frame, from the pool, and its way back:
// the returned pointer gives the buffer back to the pool when its last holder lets it go.
std::string TakeFrameBuffer(size_t n);
EncodedFrame ShareFrameBuffer(std::string bytes);

struct QueryDataReply {
  // Every data response, with its frames left out.
  pluginv2::QueryDataResponse message;
  // The frames of each data response (by its refId, in order).
  std::map<std::string, std::vector<EncodedFrame>> frames;

  // The whole message, frames included (for tests and for callers that need the message).
  pluginv2::QueryDataResponse ToMessage() const;
};

// The reply's wire bytes as slices: small pieces copied, frames referenced.
grpc::Status SerializeReply(const QueryDataReply& reply, grpc::ByteBuffer* out);

}  // namespace host

namespace grpc {

template <>
class SerializationTraits<host::QueryDataReply, void> {
 public:
  static Status Serialize(const host::QueryDataReply& reply, ByteBuffer* buffer, bool* own_buffer) {
    *own_buffer = true;
    return host::SerializeReply(reply, buffer);
  }
};

}  // namespace grpc
