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
  // The whole input goes in with one update, so flushing at its end writes the same blocks as
  // flushing at the end of the frame; it spares the context its 1 MiB staging buffer.
  p.autoFlush = 1;
  return p;
}

base::Error Lz4Error(std::string_view what, size_t code) {
  return base::Error(std::string(kCompressLz4Error),
                     std::string(what) + ", error=" + LZ4F_getErrorName(code));
}

// One compression context per thread, made on first use and reused: a new context costs more
// than compressing a small batch. Freed when the thread ends.
LZ4F_cctx* ThreadContext(size_t* rc) {
  thread_local CctxPtr cctx = [rc] {
    LZ4F_cctx* raw = nullptr;
    *rc = LZ4F_createCompressionContext(&raw, LZ4F_VERSION);
    return CctxPtr(LZ4F_isError(*rc) ? nullptr : raw);
  }();
  return cctx.get();
}

}  // namespace

base::Result<std::string> compressLz4(std::string_view data) {
  const LZ4F_preferences_t prefs = FramePreferences();
  size_t rc = 0;
  LZ4F_cctx* cctx = ThreadContext(&rc);
  if (cctx == nullptr) return Lz4Error("failed to write", rc);

  // compressBound covers the blocks of this input and the end of the frame (end mark and
  // content checksum); the header comes on top. Not zero-filled: only written bytes are kept.
  const size_t bound = LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(data.size(), &prefs);
  std::unique_ptr<char[]> out(new char[bound]);
  size_t pos = 0;

  rc = LZ4F_compressBegin(cctx, out.get(), bound, &prefs);
  if (LZ4F_isError(rc)) return Lz4Error("failed to write", rc);
  pos += rc;

  if (!data.empty()) {
    rc = LZ4F_compressUpdate(cctx, out.get() + pos, bound - pos, data.data(), data.size(), nullptr);
    if (LZ4F_isError(rc)) return Lz4Error("failed to write", rc);
    pos += rc;
  }

  rc = LZ4F_compressEnd(cctx, out.get() + pos, bound - pos, nullptr);
  if (LZ4F_isError(rc)) return Lz4Error("failed to close", rc);
  pos += rc;

  return std::string(out.get(), pos);
}

}  // namespace orva
