// Presenting a frame (the sample's update, the window's rectangle, the
// stretched blit) allocates nothing on the player's thread, nor does a pass
// of the message loop with the window reachable from other processes.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "allocation_count.h"
#include "playback_fixture.h"
#include "winlayer/channel.h"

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

TEST_F(FrameAllocationTest, ALoopPassAllocatesNothingWithTheChannelOpen) {
  char directory[] = "/tmp/frame-allocation-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  winlayer::UseChannelDirectory(std::string(directory) + "/winlayer");
  ASSERT_NO_FATAL_FAILURE(CopyMovie("--size 320x240 --rate 25 --seconds 2"));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  ASSERT_TRUE(
      std::filesystem::exists(std::string(directory) + "/winlayer/" + std::to_string(getpid())));
  winlayer::SetTraceCapture(false);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
  }
  PresentNextFrame();
  long before = AllocationsOnThisThread();
  for (int frame = 1; frame < 30; ++frame) {
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    PresentNextFrame();
  }
  EXPECT_EQ(AllocationsOnThisThread(), before);
  EXPECT_EQ(player.playing, 1);
  winlayer::CloseChannel();
  std::filesystem::remove_all(directory);
}

}  // namespace
