// The pool of pixel buffers: what is given back is handed out again, a
// buffer held twice is copied before a write, and the pool keeps only what
// it may hand out again.
#include <gtest/gtest.h>

#include <cstring>

#include "video/pixel_memory.h"
#include "winlayer/devices.h"

namespace {

using winlayer::video::BufferRef;
using winlayer::video::Fill;
using winlayer::video::Pool;

constexpr std::size_t kBytes = 64 * 48 * 4;

class PixelPoolTest : public ::testing::Test {
 protected:
  // A fresh device, whose pool keeps nothing yet.
  void SetUp() override { winlayer::UseHeadlessDevice(); }
};

TEST_F(PixelPoolTest, BuffersGivenBackAreHandedOutAgainAndHeldOnesNever) {
  BufferRef first = Pool().acquire(kBytes, Fill::Anything);
  ASSERT_TRUE(first);
  std::uint8_t* memory = first->data();
  std::memset(memory, 0x5A, kBytes);
  BufferRef second = Pool().acquire(kBytes, Fill::Anything);
  ASSERT_TRUE(second);
  EXPECT_NE(second->data(), memory);

  first.reset();
  BufferRef again = Pool().acquire(kBytes, Fill::Anything);
  EXPECT_EQ(again->data(), memory);
  again.reset();
  // Asked for black, a buffer given back is cleared.
  BufferRef black = Pool().acquire(kBytes, Fill::Black);
  ASSERT_EQ(black->data(), memory);
  EXPECT_EQ(black->data()[0], 0);
  EXPECT_EQ(black->data()[kBytes - 1], 0);
}

TEST_F(PixelPoolTest, AWriteToABufferHeldTwiceGoesToACopy) {
  BufferRef shown = Pool().acquire(kBytes, Fill::Black);
  ASSERT_TRUE(shown);
  shown->data()[7] = 0x11;
  BufferRef surface = shown;
  EXPECT_TRUE(shown->shared());

  winlayer::video::Unshare(surface);
  ASSERT_NE(surface->data(), shown->data());
  EXPECT_EQ(surface->data()[7], 0x11);
  surface->data()[7] = 0x22;
  EXPECT_EQ(shown->data()[7], 0x11);
  EXPECT_FALSE(shown->shared());

  // Held alone, a buffer is written where it is.
  std::uint8_t* alone = surface->data();
  winlayer::video::Unshare(surface);
  EXPECT_EQ(surface->data(), alone);
}

TEST_F(PixelPoolTest, KeepsOnlyWhatItMayHandOutAgain) {
  std::size_t before = Pool().count();
  BufferRef small = Pool().acquire(kBytes, Fill::Anything);
  BufferRef large = Pool().acquire(kBytes * 4, Fill::Anything);
  EXPECT_EQ(Pool().count(), before + 2);
  small.reset();
  large.reset();
  EXPECT_EQ(Pool().count(), before + 2);

  // A size it has none of lets those of other sizes go: they were another
  // movie's or display mode's.
  BufferRef other = Pool().acquire(kBytes * 2, Fill::Anything);
  EXPECT_EQ(Pool().count(), before + 1);
  other.reset();
  // The device that made them going, the pool lets all it keeps go.
  winlayer::UseHeadlessDevice();
  EXPECT_EQ(Pool().count(), before);
}

}  // namespace
