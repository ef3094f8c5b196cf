#include "sdk/orva/shipping/lz4.h"

#include <lz4frame.h>

#include <memory>

namespace orva {
namespace {

struct CctxDeleter {
  void operator()(LZ4F_cctx* c) const { LZ4F_freeCompressionContext(c); }
};
using CctxPtr = std::unique_ptr<LZ4F_cctx, CctxDeleter>;

LZ4F_preferences_t FramePreferences() {
  LZ4F_preferences_t p{};
  p.frameInfo.blockSizeID = LZ4F_max1MB;
  p.frameInfo.blockMode = LZ4F_blockIndependent;
  p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  p.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  p.frameInfo.frameType = LZ4F_frame;
  p.frameInfo.contentSize = 0;  // no content-size field
  p.frameInfo.dictID = 0;
  p.compressionLevel = 0;  // the fast block compressor
  p.autoFlush = 0;
  return p;
}

base::Error Lz4Error(std::string_view what, size_t code) {
  return base::Error(std::string(kCompressLz4Error),
                     std::string(what) + ", error=" + LZ4F_getErrorName(code));
}

}  // namespace

base::Result<std::string> compressLz4(std::string_view data) {
  const LZ4F_preferences_t prefs = FramePreferences();
  LZ4F_cctx* raw = nullptr;
  size_t rc = LZ4F_createCompressionContext(&raw, LZ4F_VERSION);
  CctxPtr cctx(raw);
  if (LZ4F_isError(rc)) return Lz4Error("failed to write", rc);

  // compressBound covers the blocks of this input and the end of the frame (end mark and
  // content checksum); the header comes on top.
  std::string out;
  out.resize(LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(data.size(), &prefs));
  size_t pos = 0;

  rc = LZ4F_compressBegin(cctx.get(), out.data(), out.size(), &prefs);
  if (LZ4F_isError(rc)) return Lz4Error("failed to write", rc);
  pos += rc;

  if (!data.empty()) {
    rc = LZ4F_compressUpdate(cctx.get(), out.data() + pos, out.size() - pos, data.data(),
                             data.size(), nullptr);
    if (LZ4F_isError(rc)) return Lz4Error("failed to write", rc);
    pos += rc;
  }

  rc = LZ4F_compressEnd(cctx.get(), out.data() + pos, out.size() - pos, nullptr);
  if (LZ4F_isError(rc)) return Lz4Error("failed to close", rc);
  pos += rc;

  out.resize(pos);
  return out;
}

}  // namespace orva
