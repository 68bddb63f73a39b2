/*
 * Plays movies of several formats and sizes through the stream fixture and checks picture size,
 * frame order, timing and the end. Each Container row supplies the options to open with and the
 * rectangle size expected; the test then runs the stream and takes one update per frame.
 */
#include "stream_fixture.h"

namespace {

struct Container {
  const char* name;
  const char* options;
  // Must repeat the --size in options: 320x240 needs width 320 and height 240.
  int width;
  int height;
};

std::ostream& operator<<(std::ostream& out, const Container& container) {
  return out << container.name;
}

// Two seconds at 25 frames per second.
constexpr int kFrames = 50;
constexpr STREAM_TIME kFrameTime = kSecond / 25;

class ContainerTest : public StreamTest, public ::testing::WithParamInterface<Container> {};

TEST_P(ContainerTest, PlaysEveryFrameInOrderWhenDueIntoTheRectangleOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(GetParam().options));
  EXPECT_EQ(rect.right - rect.left, GetParam().width);
  EXPECT_EQ(rect.bottom - rect.top, GetParam().height);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    // With flags 0 and no event or callback, Update returns only once the sample is filled, so the
    // checks below see this frame.
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK) << "frame " << frame;
    ASSERT_EQ(FrameShown(), frame);
    // A frame may come late but not early: frame 49 needs a stream time of at least 49/25 = 1.96
    // seconds.
    ASSERT_GE(Time(), frame * kFrameTime);
  }
  EXPECT_TRUE(OutsideUntouched());
  // The second call shows that the end status repeats.
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, ContainerTest,
    ::testing::Values(
        Container{"AviMjpegPcm", "--format avi --video mjpeg --audio pcm --size 320x240", 320, 240},
        Container{"AviMpeg4Pcm", "--format avi --video mpeg4 --audio pcm --size 640x480", 640, 480},
        Container{"MpegMpeg1Mp2", "--format mpeg --video mpeg1video --audio mp2 --size 320x240",
                  320, 240},
        Container{"MpegMpeg1Mp2Large",
                  "--format mpeg --video mpeg1video --audio mp2 --size 640x480", 640, 480},
        Container{"Mp4H264Aac", "--format mp4 --video h264 --audio aac --size 640x480", 640, 480},
        Container{"Mp4H264AacSmall", "--format mp4 --video h264 --audio aac --size 320x240", 320,
                  240}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
