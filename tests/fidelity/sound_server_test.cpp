// The sound as a sound server's speaker gets it, from a server the test
// starts itself (a null sink, its monitor recorded): each beep heard with
// its flash, and the picture going on at the movie's pace when the server
// goes away mid-play.
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

#include "ffmpeg_reference.h"
#include "sound_server.h"
#include "stream_fixture.h"

namespace {

// How far a beep may be from its flash.
constexpr double kMeanOffset = 0.003;
constexpr double kEachOffset = 0.008;
constexpr double kFirstOffset = 0.007;

struct ServerRow {
  const char* name;
  SoundServer::Kind kind;
};

class SoundServerTest : public StreamTest, public ::testing::WithParamInterface<ServerRow> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StreamTest::SetUp());
    ASSERT_TRUE(server.started()) << "the sound server did not start";
    winlayer::UseVirtualClock(false);
    winlayer::UseAudioOutput(winlayer::AudioOutput::Pulse);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  void TearDown() override {
    StreamTest::TearDown();
    winlayer::UseAudioOutput(winlayer::AudioOutput::Null);
    unsetenv("PULSE_SERVER");
  }

  static std::string FlashMovie(int seconds) {
    std::string movie =
        (Movies().path() / ("flashes-" + std::to_string(seconds) + ".avi")).string();
    EXPECT_EQ(MakeFlashMovie(movie, seconds), "");
    return movie;
  }

  bool Bright() {
    winlayer::ddraw::SurfaceView view = View(surface);
    return (PixelAt(view, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2) & 0xFF) > 128;
  }

  // Plays the movie to its end as the player does, calling during(stream
  // time) after each frame: the monotonic times at which flashes reached
  // the screen, and the frames shown.
  template <class During>
  std::vector<double> PlayFlashes(const std::string& movie, int& shown, During during) {
    EXPECT_EQ(Open(movie), S_OK);
    Bind();
    EXPECT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
    std::vector<double> flashes;
    bool wasBright = false;
    HRESULT result = S_OK;
    shown = 0;
    while ((result = sample->Update(0, nullptr, nullptr, 0)) == S_OK) {
      double now = MonotonicSeconds();
      ++shown;
      bool bright = Bright();
      if (bright && !wasBright) {
        flashes.push_back(now);
      }
      wasBright = bright;
      during(Time());
    }
    EXPECT_EQ(result, MS_S_ENDOFSTREAM);
    EXPECT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
    return flashes;
  }

  SoundServer server{GetParam().kind};
};

// On PipeWire's pulse server the same measure gives beeps -5..+11 ms from
// their flashes, their mean +2..+8 ms from run to run: its account of its
// sink's delay moves in steps. Its run is in the benchmark, not here.
class LipSyncTest : public SoundServerTest {};

TEST_P(LipSyncTest, EachBeepIsHeardWithItsFlash) {
  std::string movie = FlashMovie(10);
  BurstRecorder recorder(server.address());
  ASSERT_TRUE(recorder.recording());
  // The null sink takes its latency from the streams on it, but only once
  // the block it was rendering, of up to 2 s while nothing listened, is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int shown = 0;
  std::vector<double> flashes = PlayFlashes(movie, shown, [](STREAM_TIME) {});
  // The last beep has left the server once the stream has been stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> beeps = recorder.bursts();
  ASSERT_EQ(flashes.size(), 10u);
  ASSERT_EQ(beeps.size(), flashes.size());
  std::vector<double> offsets;
  for (std::size_t i = 0; i < beeps.size(); ++i) {
    offsets.push_back(beeps[i] - flashes[i]);
    EXPECT_NEAR(offsets.back(), 0, kEachOffset) << "second " << i;
  }
  EXPECT_NEAR(offsets[0], 0, kFirstOffset);
  EXPECT_NEAR(std::accumulate(offsets.begin(), offsets.end(), 0.0) / offsets.size(), 0,
              kMeanOffset);
}

// Killed at 4 s, the server takes the sound with it: every frame is still
// shown, the rest at the movie's own pace, and the loss is said once.
TEST_P(SoundServerTest, ThePictureGoesOnAtItsPaceWhenTheServerGoesAway) {
  std::string movie = FlashMovie(10);
  double killedAt = 0;
  STREAM_TIME streamAtKill = 0;
  ::testing::internal::CaptureStderr();
  int shown = 0;
  PlayFlashes(movie, shown, [&](STREAM_TIME time) {
    if (killedAt == 0 && time >= 4 * kSecond) {
      server.kill();
      killedAt = MonotonicSeconds();
      streamAtKill = Time();
    }
  });
  double ended = MonotonicSeconds();
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_GT(killedAt, 0);
  EXPECT_EQ(shown, 250);
  double remaining = 10.0 - static_cast<double>(streamAtKill) / kSecond;
  EXPECT_NEAR(ended - killedAt, remaining, 0.03);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("sound server went away"), std::string::npos) << said;
}

auto RowName(const ::testing::TestParamInfo<ServerRow>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(ServerRow{"PulseAudio", SoundServer::Kind::PulseAudio},
                                           ServerRow{"PipeWire", SoundServer::Kind::PipeWire}),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Servers, LipSyncTest,
                         ::testing::Values(ServerRow{"PulseAudio", SoundServer::Kind::PulseAudio}),
                         RowName);

}  // namespace
