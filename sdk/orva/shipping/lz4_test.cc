// The LZ4 body: frame options on the wire, and a round trip through liblz4's decoder.
#include "sdk/orva/shipping/lz4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lz4frame.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/error_matchers.h"

namespace orva {
namespace {

using base::IsOk;

// Decodes in 64 KiB steps, so one block may take several rounds; failures are recorded as test
// failures and the output so far is still returned.
std::string Decompress(const std::string& frame) {
  LZ4F_dctx* d = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION)));
  std::string out;
  char buf[64 * 1024];
  size_t pos = 0;
  while (pos < frame.size()) {
    // Both sizes are in-out: the call overwrites them with bytes written and bytes consumed, so
    // they must be set afresh each round.
    size_t dstSize = sizeof(buf);
    size_t srcSize = frame.size() - pos;
    const size_t rc = LZ4F_decompress(d, buf, &dstSize, frame.data() + pos, &srcSize, nullptr);
    if (LZ4F_isError(rc)) {
      ADD_FAILURE() << LZ4F_getErrorName(rc);
      break;
    }
    out.append(buf, dstSize);
    pos += srcSize;
    // Zero means the frame is complete. Stopping here leaves pos short of the end if anything
    // follows the frame, which the check below reports.
    if (rc == 0) break;
  }
  EXPECT_EQ(pos, frame.size()) << "bytes after the frame";
  LZ4F_freeDecompressionContext(d);
  return out;
}

// Reads from the top byte down, so 04 22 4D 18 gives 0x184D2204. The cast keeps bytes above 0x7F
// from sign-extending. The caller ensures at + 3 is in range.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Input sizes, each walked through the encoder and back.
TEST(CompressLz4Test, RoundTripsThroughLiblz4) {
  std::mt19937 rng(7);
  // Empty input skips the update call in compressLz4; 1 << 20 fills one block exactly; the last
  // size leaves a 5-byte final block.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{1} << 20, (size_t{3} << 20) + 5}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + rng() % 8);
    auto frame = compressLz4(data);
    ASSERT_THAT(frame, IsOk());
    EXPECT_EQ(Decompress(*frame), data) << "size " << size;
  }
}

TEST(CompressLz4Test, FrameHeaderCarriesTheOptions) {
  auto frame = compressLz4("hello hello hello hello");
  ASSERT_THAT(frame, IsOk());
  ASSERT_GE(frame->size(), 7u);
  EXPECT_EQ(Le32(*frame, 0), 0x184D2204u);
  const auto flg = static_cast<unsigned char>((*frame)[4]);
  EXPECT_EQ(flg >> 6, 1) << "version";
  EXPECT_TRUE(flg & 0x20) << "independent blocks";
  EXPECT_FALSE(flg & 0x10) << "block checksum";
  EXPECT_FALSE(flg & 0x08) << "content size";
  EXPECT_TRUE(flg & 0x04) << "content checksum";
  EXPECT_FALSE(flg & 0x01) << "dictionary id";
  const auto bd = static_cast<unsigned char>((*frame)[5]);
  EXPECT_EQ((bd >> 4) & 0x7, 6) << "1 MiB blocks";
}

// 3 MiB of incompressible input: every block stored holds at most 1 MiB, so at least three.
TEST(CompressLz4Test, LargeInputSplitsIntoMegabyteBlocks) {
  std::mt19937 rng(1);
  std::string data((size_t{3} << 20) + 100, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  auto frame = compressLz4(data);
  ASSERT_THAT(frame, IsOk());
  // Seven holds only while the header has no content-size or dictionary field.
  size_t pos = 7;  // magic, FLG, BD, header checksum
  int blocks = 0;
  for (;;) {
    const uint32_t word = Le32(*frame, pos);
    pos += 4;
    if (word == 0) break;  // end mark
    // The top bit marks a block stored uncompressed, as random bytes are: 0x80100000 means 1 MiB
    // stored raw.
    const uint32_t len = word & 0x7FFFFFFFu;
    EXPECT_LE(len, 1u << 20);
    pos += len;
    ++blocks;
  }
  // Three full blocks plus one for the extra 100 bytes.
  EXPECT_GE(blocks, 4);
  EXPECT_EQ(pos + 4, frame->size()) << "content checksum follows the end mark";
}

}  // namespace
}  // namespace orva
