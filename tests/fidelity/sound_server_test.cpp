// The sound as a sound server's speaker gets it, from a server the test
// starts itself (a null sink, its monitor recorded): each beep heard with
// its flash, and the picture going on at the movie's pace when the server
// goes away mid-play.
#include <numeric>

#include "sound_server_fixture.h"

namespace {

// How far a beep may be from its flash.
constexpr double kMeanOffset = 0.003;
constexpr double kEachOffset = 0.008;
constexpr double kFirstOffset = 0.007;

class LipSyncTest : public SoundServerTest {};

TEST_P(LipSyncTest, EachBeepIsHeardWithItsFlash) {
  std::vector<double> offsets = BeepsLessFlashes(FlashMovie(10));
  ASSERT_EQ(offsets.size(), 10u);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_NEAR(offsets[i], 0, kEachOffset) << "second " << i;
  }
  EXPECT_NEAR(offsets[0], 0, kFirstOffset);
  EXPECT_NEAR(std::accumulate(offsets.begin(), offsets.end(), 0.0) / offsets.size(), 0,
              kMeanOffset);
}

// A first sound that comes 600 ms late, as from a decoder slowed by a
// busy machine, is waited for: the first beep is heard with its flash, not
// passed over.
TEST_P(LipSyncTest, ALateFirstSoundIsWaitedFor) {
  winlayer::DelayFirstSound(6'000'000);
  std::vector<double> offsets = BeepsLessFlashes(FlashMovie(3));
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_NEAR(offsets[0], 0, kFirstOffset);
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
                         ::testing::Values(ServerRow{"PulseAudio", SoundServer::Kind::PulseAudio},
                                           ServerRow{"PipeWire", SoundServer::Kind::PipeWire}),
                         RowName);

}  // namespace
