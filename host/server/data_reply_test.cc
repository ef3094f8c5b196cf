/*
 * Checks the hand-built wire bytes of a reply against protobuf's own parser, and the lifetime of
 * the frame buffers. A reply goes through SerializeReply into a gRPC buffer, WireBytes joins its
 * slices, and the parsed message is compared with the expected content. The last test exercises
 * the buffer pool directly.
 */
#include "host/server/data_reply.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// ParseFromString needs contiguous bytes, while SerializeReply leaves each non-empty frame in a
// slice of its own, so the slices are joined in order.
std::string WireBytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  std::string out;
  for (const grpc::Slice& s : slices) {
    out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

EncodedFrame Frame(std::string bytes) { return ShareFrameBuffer(std::move(bytes)); }

// The wire bytes read back as the message with its frames, whatever the shape of the reply.
TEST(DataReplyTest, WireBytesReadAsTheWholeMessage) {
  struct Case {
    const char* name;
    QueryDataReply reply;
  };
  std::vector<Case> cases;
  {
    // With nothing to write, SerializeReply still adds one empty slice; the result must parse as
    // an empty message.
    Case c{"no responses", {}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"frames and fields", {}};
    pluginv2::DataResponse& a = (*c.reply.message.mutable_responses())["A"];
    a.set_status(200);
    a.set_format(pluginv2::ARROW);
    // The explicit length 15 keeps the two embedded zero bytes, where a plain C string would end,
    // plus the literal's closing zero. The 300-byte frame needs a two-byte length varint (0xAC
    // 0x02).
    c.reply.frames["A"] = {Frame(std::string("ARROW1\0\0 first", 15)),
                           Frame(std::string(300, 'x'))};
    // "B" has no entry in reply.frames, so only its other fields are sent.
    pluginv2::DataResponse& b = (*c.reply.message.mutable_responses())["B"];
    b.set_error("query failed");
    b.set_status(500);
    b.set_errorsource("downstream");
    cases.push_back(std::move(c));
  }
  {
    Case c{"empty and large frames", {}};
    (*c.reply.message.mutable_responses())["only"].set_status(200);
    // 3 << 20 is 3145728, above 2^21, so this length takes a four-byte varint.
    std::string large(3 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    // The empty frame is sent as a field head with length 0 and no slice, yet must still count as
    // the first of three frames.
    c.reply.frames["only"] = {Frame(""), Frame(large), Frame("z")};
    cases.push_back(std::move(c));
  }
  {
    Case c{"frames of a response the message does not name are not sent", {}};
    (*c.reply.message.mutable_responses())["A"].set_status(200);
    c.reply.frames["ghost"] = {Frame("boo")};
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ByteBuffer buffer;
    ASSERT_TRUE(SerializeReply(c.reply, &buffer).ok());
    pluginv2::QueryDataResponse read;
    ASSERT_TRUE(read.ParseFromString(WireBytes(buffer)));
    pluginv2::QueryDataResponse want = c.reply.ToMessage();
    // ToMessage adds a response for each key in frames, whereas SerializeReply walks only the
    // message's responses. The erase evens this out and does nothing in the other cases.
    want.mutable_responses()->erase("ghost");
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(read, want))
        << read.DebugString();
  }
}

// The frames' buffers outlive the reply for as long as gRPC holds the bytes.
TEST(DataReplyTest, SentFramesOutliveTheReply) {
  grpc::ByteBuffer buffer;
  {
    QueryDataReply reply;
    (*reply.message.mutable_responses())["A"].set_status(200);
    reply.frames["A"] = {Frame(std::string(1 << 20, 'q'))};
    ASSERT_TRUE(SerializeReply(reply, &buffer).ok());
  }
  pluginv2::QueryDataResponse read;
  ASSERT_TRUE(read.ParseFromString(WireBytes(buffer)));
  ASSERT_EQ(read.responses().at("A").frames_size(), 1);
  EXPECT_EQ(read.responses().at("A").frames(0), std::string(1 << 20, 'q'));
}

// A frame buffer given back is handed out again.
TEST(DataReplyTest, FrameBuffersAreReused) {
  std::string bytes = TakeFrameBuffer(size_t{5} << 20);
  bytes.assign(size_t{5} << 20, 'a');
  // Moving a string of this size hands over its heap storage, so the address stays comparable
  // after the move below.
  const char* data = bytes.data();
  { EncodedFrame shared = ShareFrameBuffer(std::move(bytes)); }
  // The inner scope has dropped the last holder, so the buffer is already back in the pool.
  std::string again = TakeFrameBuffer(size_t{5} << 20);
  EXPECT_EQ(again.data(), data);
  EXPECT_TRUE(again.empty());
}

}  // namespace
}  // namespace host
