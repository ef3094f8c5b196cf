// host/data/buffer_pool.h
//
// The process's pools of frame columns (see base/buffer_pool.h): a large answer fills tens of
// megabytes of columns, which are handed out warm to the next query's frames.
//
//   host::FloatColumn values = host::TakeFloatColumn(rows);  // empty, room for `rows` cells
//   ...
//   std::string bytes = host::MarshalArrow(frame);
//   host::Recycle(std::move(frame));                         // its columns go back to the pools
//
// A frame that is never recycled is simply freed: recycling is an optimisation, never needed
// for correctness.
//
// Memory: the column pools keep at most kColumnPoolBytes in all while the process is idle, and
// ReleasePooledBuffers() frees what every pool of the process keeps (the host layer calls it
// once the process has been idle for a while, so that a plug-in between dashboard refreshes does
// not sit on the buffers of its last large answer).
//
// Thread safety: every function may be called from any number of threads at once; each pool
// has its own lock, held only to pick or store a buffer.
#pragma once

#include <cstddef>

#include "base/buffer_pool.h"
#include "host/data/frame.h"

namespace host {

using base::kMinPooledBytes;
using base::VectorPool;

inline constexpr size_t kColumnPoolBytes = size_t{64} << 20;

// Empty columns with room for `n` cells, from the process's column pools. A text column's byte
// buffer, whose final size is not known in advance, is the largest one kept (or a new one).
TimeColumn TakeTimeColumn(size_t n);
FloatColumn TakeFloatColumn(size_t n);
StringColumn TakeStringColumn(size_t n);
// A text column with room for `n` cells and `bytes` bytes of text.
StringColumn TakeStringColumn(size_t n, size_t bytes);

// Hands the columns of `frame` (or of every frame), or one column, back to the pools.
void Recycle(Frame frame);
void Recycle(std::vector<Frame> frames);
void Recycle(TimeColumn column);
void Recycle(FloatColumn column);
void Recycle(StringColumn column);

// Bytes the column pools keep now (for tests and benchmarks).
size_t PooledColumnBytes();

// Frees the buffers of the column pools, then those of every pool that joined
// base::ReleasePooledBuffers().
void ReleasePooledBuffers();

}  // namespace host
