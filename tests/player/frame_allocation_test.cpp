// Presenting a frame (the sample's update, the window's rectangle, the
// stretched blit) allocates nothing on the player's thread.
#include "allocation_count.h"
#include "playback_fixture.h"

namespace {

using FrameAllocationTest = PlaybackTest;

TEST_F(FrameAllocationTest, PresentingFramesAllocatesNothingWhenNothingIsTraced) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie("--size 320x240 --rate 25 --seconds 2"));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  winlayer::SetTraceCapture(false);
  PresentNextFrame();  // the first frame may set things up
  long before = AllocationsOnThisThread();
  for (int frame = 1; frame < 30; ++frame) {
    PresentNextFrame();
  }
  EXPECT_EQ(AllocationsOnThisThread(), before);
  EXPECT_EQ(player.playing, 1);
}

}  // namespace
