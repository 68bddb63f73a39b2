// The sound follows the stream: taken at the clock's pace by the silent
// sink, played by SDL on the real clock (through SDL's disk driver, which
// plays into a file in real time), and the silent sink in its place when
// there is no sound device.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "stream_fixture.h"

namespace {

constexpr int kRate = 44100;
constexpr STREAM_TIME kFrameTime = kSecond / 25;
constexpr const char* kToneMovie =
    "--format avi --video mjpeg --audio pcm --size 160x120 --seconds 3";

double ToneOf(const std::vector<float>& samples, int rate) {
  return DetectToneFrequency(samples.data(), static_cast<int>(samples.size()), rate);
}

// What SDL's disk driver wrote: stereo floats, mixed to mono.
std::vector<float> PlayedSound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> stereo(bytes.size() / sizeof(float));
  std::memcpy(stereo.data(), bytes.data(), stereo.size() * sizeof(float));
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
  }
  return mono;
}

// Where the sound starts in what a device played: before the stream runs,
// the device plays silence.
std::ptrdiff_t FirstSound(const std::vector<float>& sound) {
  auto audible = [](float sample) { return std::fabs(sample) > 0.01f; };
  return std::find_if(sound.begin(), sound.end(), audible) - sound.begin();
}

class SoundTest : public StreamTest {
 protected:
  // Updates until the frame shown is this one.
  void PlayTo(int frame) {
    do {
      ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    } while (FrameShown() < frame);
    ASSERT_EQ(FrameShown(), frame);
  }
};

TEST_F(SoundTest, TheSilentSinkTakesTheSoundAtTheStreamsPosition) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kToneMovie));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayTo(62));  // 2.48 s
  winlayer::NullSoundState heard = winlayer::NullSoundOutput(kRate / 4);
  ASSERT_TRUE(heard.open);
  EXPECT_EQ(heard.rate, kRate);
  EXPECT_NEAR(heard.framesTaken, 62 * kRate / 25, 1024);
  EXPECT_NEAR(ToneOf(heard.recent, kRate), ToneFrequency(2), 10);

  // Stopped, it takes nothing, however long.
  ASSERT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
  std::int64_t stoppedAt = winlayer::NullSoundOutput().framesTaken;
  winlayer::AdvanceVirtualClock(2 * kSecond);
  EXPECT_EQ(winlayer::NullSoundOutput().framesTaken, stoppedAt);

  // After a seek back it goes on from there: second 0's tone again.
  ASSERT_EQ(stream->Seek(kSecond / 2), S_OK);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayTo(22));  // 0.88 s
  heard = winlayer::NullSoundOutput(kRate / 4);
  EXPECT_NEAR(heard.framesTaken - stoppedAt, (22 * kFrameTime - kSecond / 2) * kRate / kSecond,
              1024);
  EXPECT_NEAR(ToneOf(heard.recent, kRate), ToneFrequency(0), 10);
}

// Streams on the real clock, restored for the other tests.
class RealTimeTest : public SoundTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SoundTest::SetUp());
    winlayer::UseVirtualClock(false);
  }
  void TearDown() override {
    SoundTest::TearDown();
    winlayer::UseAudioOutput(winlayer::AudioOutput::Null);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }

  // Updates until this frame or a later one is shown: on a busy machine a
  // late frame is passed over.
  void PlayPast(int frame) {
    do {
      ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    } while (FrameShown() < frame);
  }
};

// Frames come ahead of their time at most by what the program takes
// between them, which is never more than half a frame.
TEST_F(RealTimeTest, FramesComeNoEarlierThanDueOnTheMonotonicClock) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind("--format avi --video mjpeg --audio none --size 160x120"));
  // Taken before the clock starts: after it, a preempted test would count
  // less time than the stream had.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayPast(10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * 40 - 20));
  EXPECT_GE(Time(), 10 * kFrameTime - kFrameTime / 2);
}

TEST_F(RealTimeTest, WithoutASoundDeviceTheMoviePlaysSilentAndSaysSo) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  winlayer::UseAudioOutput(winlayer::AudioOutput::Sdl);
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kToneMovie));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no sound device"), std::string::npos) << said;
  EXPECT_TRUE(winlayer::NullSoundOutput().open);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayPast(2));
}

// ALSA, looking for a card where there is none, tells each step on
// standard error; only our one line (if any: a card may be there) is said.
TEST_F(RealTimeTest, AlsaLooksForADeviceQuietly) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  winlayer::UseAudioOutput(winlayer::AudioOutput::Sdl);
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kToneMovie));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(RealTimeTest, SdlPlaysTheSoundInStepWithThePictures) {
  std::string played = (Movies().path() / "played.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  winlayer::UseAudioOutput(winlayer::AudioOutput::Sdl);
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kToneMovie));
  EXPECT_FALSE(winlayer::NullSoundOutput().open);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayPast(40));  // 1.6 s
  // The pictures went by the device: it has played about as much as the
  // stream's time, from its first sound on (before the run it plays
  // silence).
  std::vector<float> sound = PlayedSound(played);
  std::ptrdiff_t start = FirstSound(sound);
  double playedSeconds = static_cast<double>(std::ssize(sound) - start) / kRate;
  EXPECT_NEAR(playedSeconds, static_cast<double>(Time()) / kSecond, 0.15);
  // Releasing the stream closes the device, which has written what it played.
  Drop(stream);
  std::vector<float> mono = PlayedSound(played);
  ASSERT_GE(std::ssize(mono), start + kRate * 3 / 2);
  auto window = [&](double from, double to) {
    return std::vector<float>(mono.begin() + start + static_cast<std::ptrdiff_t>(from * kRate),
                              mono.begin() + start + static_cast<std::ptrdiff_t>(to * kRate));
  };
  EXPECT_NEAR(ToneOf(window(0.2, 0.7), kRate), ToneFrequency(0), 10);
  EXPECT_NEAR(ToneOf(window(1.1, 1.4), kRate), ToneFrequency(1), 10);
}

// With nothing presented (the window inactive) the sound goes on past what
// the sink holds: the sound thread, waiting for room, wakes as the sink
// plays. The last whole second taken is that second's tone.
TEST_F(RealTimeTest, SoundLongerThanTheSinkHoldsPlaysOnWithoutPictures) {
  ASSERT_NO_FATAL_FAILURE(
      OpenAndBind("--format avi --video mjpeg --audio pcm --size 160x120 --seconds 8"));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  while (Time() < 6 * kSecond + kSecond / 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  winlayer::NullSoundState heard = winlayer::NullSoundOutput(2 * kRate);
  ASSERT_GE(heard.framesTaken, 6 * kRate);
  ASSERT_EQ(std::ssize(heard.recent), 2 * kRate);
  std::int64_t second = heard.framesTaken / kRate - 1;
  auto from = heard.recent.begin() + (second * kRate - (heard.framesTaken - 2 * kRate));
  std::vector<float> whole(from, from + kRate);
  EXPECT_NEAR(ToneOf(whole, kRate), ToneFrequency(static_cast<int>(second)), 10);
}

// A device that takes the sound as fast as it is given (here the disk
// driver without its delay; ALSA's null device does the same) must not
// hurry the pictures.
TEST_F(RealTimeTest, ADeviceThatTakesSoundAtOnceDoesNotHurryThePictures) {
  std::string played = (Movies().path() / "played.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  winlayer::UseAudioOutput(winlayer::AudioOutput::Sdl);
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kToneMovie));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_NO_FATAL_FAILURE(PlayPast(25));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25 * 40 - 100));
}

}  // namespace
