// Presenting a frame (the sample's update, the window's rectangle, the
// stretched blit) allocates nothing on the player's thread.
#include <cstdlib>
#include <new>

#include "playback_fixture.h"

namespace {

thread_local long allocations = 0;

}  // namespace

// The replacements take their memory from malloc and give it back to free;
// GCC cannot see that through the inlined operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using FrameAllocationTest = PlaybackTest;

TEST_F(FrameAllocationTest, PresentingFramesAllocatesNothingWhenNothingIsTraced) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie("--size 320x240 --rate 25 --seconds 2"));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  winlayer::SetTraceCapture(false);
  PresentNextFrame();  // the first frame may set things up
  long before = allocations;
  for (int frame = 1; frame < 30; ++frame) {
    PresentNextFrame();
  }
  EXPECT_EQ(allocations, before);
  EXPECT_EQ(player.playing, 1);
}

}  // namespace
