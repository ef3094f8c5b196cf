/*
 * Checks that recycled columns come back as the same memory, and that a release empties the column
 * pools and runs the registered hooks. The pools belong to the process, so the tests share their
 * contents.
 */
#include "host/data/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace {

TEST(ColumnPoolTest, ARecycledFramesColumnsServeTheNextFrame) {
  const size_t rows = 4 * kMinPooledBytes / sizeof(size_t);
  Frame frame;
  frame.fields.push_back(Field::Time("t", TimeColumn(rows)));
  frame.fields.push_back(Field::Float("v", FloatColumn(rows, 1.5)));
  frame.fields.push_back(Field::String("s", StringColumn(rows, std::string(100, 'x'))));
  // The addresses are noted before the frame is moved away; finding them again below proves reuse
  // rather than a new allocation.
  const void* texts = frame.fields[2].strings().byte_data();
  const void* text_ends = frame.fields[2].strings().ends();
  const void* floats = frame.fields[1].floats().data();
  // Compared relatively, since an earlier test may have left buffers in the pools.
  const size_t before = PooledColumnBytes();
  Recycle(std::move(frame));
  EXPECT_GT(PooledColumnBytes(), before);

  StringColumn s = TakeStringColumn(rows);  // no size given: the largest text buffer kept
  EXPECT_EQ(static_cast<const void*>(s.byte_data()), texts);
  EXPECT_EQ(static_cast<const void*>(s.ends()), text_ends);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.byte_size(), 0u);
  // Half the rows still get the full-size buffer, so a larger kept buffer can serve a smaller
  // request.
  FloatColumn f = TakeFloatColumn(rows / 2);
  EXPECT_EQ(static_cast<const void*>(f.data()), floats);
  EXPECT_TRUE(f.empty());
  TimeColumn t = TakeTimeColumn(rows);
  EXPECT_TRUE(t.empty());
  EXPECT_GE(t.capacity(), rows);
}

int g_released = 0;
void CountRelease() { ++g_released; }

TEST(ColumnPoolTest, ReleaseFreesWhatEveryPoolKeeps) {
  const size_t rows = 4 * kMinPooledBytes / sizeof(size_t);
  Frame frame;
  frame.fields.push_back(Field::Float("v", FloatColumn(rows, 1.5)));
  frame.fields.push_back(Field::String("s", StringColumn(rows, std::string(10, 'x'))));
  Recycle(std::move(frame));
  // Without this, the zero check after the release could pass with nothing ever pooled.
  ASSERT_GT(PooledColumnBytes(), 0u);
  base::AddPoolRelease(&CountRelease);
  ReleasePooledBuffers();
  EXPECT_EQ(PooledColumnBytes(), 0u);
  EXPECT_EQ(g_released, 1);
  // The pools fill again as before.
  Recycle(FloatColumn(rows, 2.0));
  EXPECT_GT(PooledColumnBytes(), 0u);
}

}  // namespace
}  // namespace host
