// Playback through the sample as the player drives it: order, pacing, the
// end, seeking, stopping and frames that come too late.
#include "stream_fixture.h"

namespace {

// The movies here: two seconds at 25 frames per second.
constexpr int kFrames = 50;
constexpr STREAM_TIME kFrameTime = kSecond / 25;

struct Container {
  const char* name;
  const char* options;
  int width;
  int height;
};

class ContainerTest : public StreamTest, public ::testing::WithParamInterface<Container> {};

TEST_P(ContainerTest, PlaysEveryFrameInOrderWhenDueIntoTheRectangleOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(GetParam().options));
  EXPECT_EQ(rect.right - rect.left, GetParam().width);
  EXPECT_EQ(rect.bottom - rect.top, GetParam().height);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK) << "frame " << frame;
    ASSERT_EQ(FrameShown(), frame);
    ASSERT_GE(Time(), frame * kFrameTime) << "frame " << frame << " came early";
  }
  EXPECT_TRUE(OutsideUntouched());
  // The sound kept up: the last quarter second is the tone of second 1.
  std::vector<float> heard = winlayer::NullSoundOutput(44100 / 4).recent;
  EXPECT_NEAR(DetectToneFrequency(heard.data(), static_cast<int>(heard.size()), 44100),
              ToneFrequency(1), 10);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
}

// Forwards, backwards, to the start and to a time between two frames: the
// next frame shown is the one of that time, not the key frame before it.
TEST_P(ContainerTest, SeekLandsOnTheFrameOfThatTime) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(GetParam().options));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  struct Case {
    STREAM_TIME time;
    int frame;
  };
  for (Case seek : {Case{31 * kFrameTime, 31}, Case{10 * kFrameTime, 10}, Case{0, 0},
                    Case{43 * kFrameTime + kFrameTime / 2, 43}}) {
    ASSERT_EQ(stream->Seek(seek.time), S_OK);
    EXPECT_EQ(Time(), seek.time);
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(FrameShown(), seek.frame) << "after a seek to " << seek.time;
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(FrameShown(), seek.frame + 1);
  }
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
                  240},
        // Each stream gets its packets however far apart the file lays them.
        Container{"MatroskaSoundAhead",
                  "--format matroska --video mpeg4 --audio mp2 --size 320x240 --sound-lag -1.5",
                  320, 240},
        Container{"MpegSoundASecondBehind",
                  "--format mpeg --video mpeg1video --audio mp2 --size 320x240 --sound-lag 1", 320,
                  240}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kSmallMovie = "--format avi --video mjpeg --audio pcm --size 160x120";

class PlaybackTest : public StreamTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StreamTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(OpenAndBind(kSmallMovie));
  }

  int Next() {
    HRESULT result = sample->Update(0, nullptr, nullptr, 0);
    EXPECT_EQ(result, S_OK);
    return result == S_OK ? FrameShown() : -1;
  }
};

TEST_F(PlaybackTest, UpdateWhileStoppedIsNotRunning) {
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_E_NOTRUNNING);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(Next(), 0);
  ASSERT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_E_NOTRUNNING);
}

TEST_F(PlaybackTest, StopHoldsThePositionWhileTimePasses) {
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_EQ(Next(), frame);
  }
  ASSERT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
  STREAM_TIME stoppedAt = Time();
  winlayer::AdvanceVirtualClock(5 * kSecond);
  EXPECT_EQ(Time(), stoppedAt);
  STREAM_STATE state = STREAMSTATE_RUN;
  EXPECT_EQ(stream->GetState(&state), S_OK);
  EXPECT_EQ(state, STREAMSTATE_STOP);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(Next(), 10);
  EXPECT_EQ(Time(), 10 * kFrameTime);
}

// Nobody asked for frames for a second (an inactive window): the picture
// catches up with the clock instead of showing the backlog.
TEST_F(PlaybackTest, FramesAWholeIntervalLateArePassedOver) {
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(Next(), frame);
  }
  winlayer::AdvanceVirtualClock(kSecond);
  EXPECT_EQ(Next(), 29);
  EXPECT_EQ(Next(), 30);
  EXPECT_EQ(Time(), 30 * kFrameTime);
}

// The program takes a while after each frame to put it on the screen: the
// frames come that much ahead of their time, so they reach the screen when
// due: by the median of what it took of late, which one slow frame does not
// move, and nothing is learnt from a gap longer than half a frame (the
// program doing something else).
TEST_F(PlaybackTest, FramesComeAheadByWhatTheProgramTakesToShowOne) {
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(Next(), 0);
  EXPECT_EQ(Time(), 0) << "nothing learnt yet";
  struct Step {
    STREAM_TIME takes;  // after the frame before
    STREAM_TIME ahead;  // of this frame's time
  };
  constexpr STREAM_TIME kMs = kSecond / 1000;
  const Step steps[] = {{3 * kMs, 3 * kMs}, {5 * kMs, 3 * kMs},  {4 * kMs, 4 * kMs},
                        {kMs, 3 * kMs},     {15 * kMs, 4 * kMs}, {kFrameTime * 3 / 4, 4 * kMs},
                        {kMs, 3 * kMs}};
  int frame = 1;
  for (const Step& step : steps) {
    winlayer::AdvanceVirtualClock(step.takes);
    ASSERT_EQ(Next(), frame);
    EXPECT_EQ(Time(), frame * kFrameTime - step.ahead) << "frame " << frame;
    ++frame;
  }
}

// Paused right after a frame came ahead of its time, the position read is
// still before that frame's time: going on from there shows that frame
// again, never the one before it.
TEST_F(PlaybackTest, GoingOnFromAPauseShowsNoFrameBeforeTheOneShown) {
  constexpr STREAM_TIME kLead = 3 * kSecond / 1000;
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(Next(), 0);
  for (int frame = 1; frame <= 4; ++frame) {
    winlayer::AdvanceVirtualClock(kLead);
    ASSERT_EQ(Next(), frame);
  }
  STREAM_TIME pausedAt = Time();
  ASSERT_EQ(pausedAt, 4 * kFrameTime - kLead);
  ASSERT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
  ASSERT_EQ(stream->Seek(pausedAt), S_OK);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(Next(), 4);
  EXPECT_EQ(Next(), 5);
  // A seek to a time before the frame's hand-over is a seek like any other.
  ASSERT_EQ(stream->Seek(5 * kFrameTime - kFrameTime / 2), S_OK);
  EXPECT_EQ(Next(), 4);
}

TEST_F(PlaybackTest, SeekWhileStoppedShowsThatFrameOnceRunning) {
  ASSERT_EQ(stream->Seek(kSecond), S_OK);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_E_NOTRUNNING);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(Next(), 25);
}

TEST_F(PlaybackTest, SeekPastTheEndShowsTheLastFrameThenEnds) {
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(stream->Seek(60 * kSecond), S_OK);
  EXPECT_EQ(Next(), kFrames - 1);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  // A seek back makes the stream play again.
  ASSERT_EQ(stream->Seek(0), S_OK);
  EXPECT_EQ(Next(), 0);
}

// The player's Stop command after the end: stop, rewind, run, one frame.
TEST_F(PlaybackTest, EndsAfterTheLastFrameEvenStoppedAndRewindsToTheStart) {
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(Next(), frame);
  }
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  ASSERT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  ASSERT_EQ(stream->Seek(0), S_OK);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(Next(), 0);
}

}  // namespace
