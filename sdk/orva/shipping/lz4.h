// sdk/orva/shipping/lz4.h
//
// compressLz4 turns an encoded batch into the body the intake expects when the client's
// CompressMethod is "lz4": one LZ4 frame (magic 0x184D2204) with 1 MiB blocks (block-size code 6),
// independent blocks, a content checksum (xxHash-32 of the whole input, after the end mark), no
// block checksums, no content-size field and no dictionary; blocks come from the fast (not
// high-compression) LZ4 compressor. The frame is built whole in memory.
//
// Thread safety: any number of threads may call it. Each calling thread keeps one LZ4
// compression context for reuse, freed when the thread ends.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orva {

inline constexpr std::string_view kCompressLz4Error = "CompressLz4Error";

// Returns the LZ4 frame holding `data`. On failure the error has code "CompressLz4Error" and the
// message "failed to write, error=..." or "failed to close, error=..." with liblz4's reason.
base::Result<std::string> compressLz4(std::string_view data);

}  // namespace orva
