// Movies played on a sound server of the test's own, as the player plays
// them, through the layer's sink for the server; the server's speaker
// recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_reference.h"
#include "sound_server.h"
#include "stream_fixture.h"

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

  static std::string FlashMovie(int seconds, int period = 1) {
    std::string movie = (Movies().path() / ("flashes-" + std::to_string(seconds) + "-" +
                                            std::to_string(period) + ".avi"))
                            .string();
    EXPECT_EQ(MakeFlashMovie(movie, seconds, period), "");
    return movie;
  }

  // Each beep's time less its flash's, in seconds, playing the movie
  // through while the server's speaker is recorded.
  std::vector<double> BeepsLessFlashes(const std::string& movie) {
    BurstRecorder recorder(server.address());
    EXPECT_TRUE(recorder.recording());
    // The null sink takes its latency from the streams on it, but only once
    // the block it was rendering, of up to 2 s while nothing listened, is
    // out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int shown = 0;
    std::vector<double> flashes = PlayFlashes(movie, shown, [](STREAM_TIME) {});
    // The last beep has left the server once the stream has been stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> beeps = recorder.bursts();
    EXPECT_EQ(beeps.size(), flashes.size());
    std::vector<double> offsets;
    for (std::size_t i = 0; i < std::min(beeps.size(), flashes.size()); ++i) {
      offsets.push_back(beeps[i] - flashes[i]);
    }
    return offsets;
  }

  bool Bright() {
    winlayer::ddraw::SurfaceView view = View(surface);
    return (PixelAt(view, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2) & 0xFF) > 128;
  }

  // Plays the movie to its end as the player does, calling during(stream
  // time) after each frame: the monotonic times at which the stream clock
  // said each flash was due, and the frames shown.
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
      double before = MonotonicSeconds();
      STREAM_TIME time = Time();
      double after = MonotonicSeconds();
      ++shown;
      bool bright = Bright();
      if (bright && !wasBright) {
        // Flashes lie on whole seconds: the update's return less how far
        // the clock had run past the flash's time is the moment the clock
        // said it came, whenever this thread woke.
        double clock = static_cast<double>(time) / kSecond;
        flashes.push_back(datedByClock ? (before + after) / 2 - (clock - std::round(clock))
                                       : before);
      }
      wasBright = bright;
      during(time);
    }
    EXPECT_EQ(result, MS_S_ENDOFSTREAM);
    EXPECT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
    return flashes;
  }

  // Flashes dated by the moment the stream clock said each was due, which
  // a player thread woken late on a busy machine does not move; or, on a
  // quiet machine, by the update's return: what reaches the screen.
  bool datedByClock = true;
  SoundServer server{GetParam().kind};
};
