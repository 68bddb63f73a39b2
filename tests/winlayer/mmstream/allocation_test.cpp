// The player's thread only waits and copies: presenting a frame allocates
// nothing on it (the decoder's thread converts into preallocated slots).
#include "mmstream/frame_writer.h"
#include "media/playback.h"
#include "allocation_count.h"
#include "stream_fixture.h"

namespace {

using winlayer::media::Frame;
using winlayer::media::FrameTarget;
using winlayer::media::OpenFailure;
using winlayer::media::Playback;
using winlayer::media::Presented;

// Writes each frame as a sample does, into memory laid out as a surface.
class MemorySurface : public FrameTarget {
 public:
  // The cast makes the product a size_t rather than an int. The vector is never resized
  // afterwards, so the pointer kept in view_ stays valid.
  MemorySurface(int width, int height) : pixels_(static_cast<std::size_t>(width) * height) {
    view_.bits = reinterpret_cast<std::uint8_t*>(pixels_.data());
    view_.width = width;
    view_.height = height;
    // In bytes, four to a pixel and no padding: 320 pixels give 1280.
    view_.pitch = width * 4;
    view_.format = {sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
  }

  bool show(Frame& frame) override {
    winlayer::mmstream::WriteFrame(frame, view_, RECT{0, 0, view_.width, view_.height});
    return true;
  }

  int frameNumber() const {
    // Indexing by width matches the pitch because rows are unpadded. The mask drops the top byte,
    // which carries no colour.
    return DecodeFrameNumber([&](int x, int y) { return pixels_[y * view_.width + x] & 0xFFFFFF; },
                             0, 0, view_.width, view_.height);
  }

 private:
  std::vector<std::uint32_t> pixels_;
  winlayer::ddraw::SurfaceView view_;
};

TEST_F(StreamTest, PresentingFramesAllocatesNothingOnTheCallersThread) {
  std::string movie = Movie("--format mp4 --video h264 --audio aac --size 320x240");
  ASSERT_FALSE(movie.empty());
  OpenFailure failure;
  std::shared_ptr<Playback> playback = Playback::Open(movie, true, failure);
  ASSERT_TRUE(playback) << failure.reason;
  MemorySurface surface(playback->width(), playback->height());
  playback->run();
  // Taken after opening, building the surface and starting, so their allocations don't count.
  // Everything from here to the last comparison does, including reading the frame number.
  long before = AllocationsOnThisThread();
  for (int frame = 0; frame < 40; ++frame) {
    ASSERT_EQ(playback->present(surface), Presented::Shown);
    ASSERT_EQ(surface.frameNumber(), frame);
  }
  // At 25 frames a second, half a second is 12.5 frames in, so frame 12 is the one showing.
  playback->seek(kSecond / 2);
  ASSERT_EQ(playback->present(surface), Presented::Shown);
  EXPECT_EQ(surface.frameNumber(), 12);
  // Compared before close(), which keeps shutdown out of the count.
  EXPECT_EQ(AllocationsOnThisThread(), before);
  playback->close();
}

}  // namespace
