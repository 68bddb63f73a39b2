// The sound as the speaker gets it, captured through SDL's disk driver on
// the real clock, held against FFmpeg's own decoding of the same movie: as
// long as the picture, without gaps the movie lacks, at the same level.
// Judged by content alone: a busy machine only shifts where it starts.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "ffmpeg_reference.h"
#include "stream_fixture.h"

namespace {

constexpr double kBlockSeconds = 0.005;
constexpr double kSilentLevel = 1e-3;  // RMS of a block counted as silence
constexpr float kAudible = 0.02f;      // a sample that is sound, not silence
constexpr double kLongestGap = 0.020;
constexpr double kLengthTolerance = 0.050;
constexpr double kLevelTolerance = 0.1;  // dB
constexpr float kBurstLevel = 0.1f;
constexpr double kBurstSilence = 0.3;  // seconds between bursts at least
constexpr double kBurstTolerance = 0.010;

struct SoundRow {
  const char* name;
  const char* options;
  int rate;
  double pictureSeconds;
  // How long the first sound is held back from the sink, as a decoder
  // slowed by a busy machine holds it.
  int firstSoundLateMilliseconds = 0;
};

// What SDL's disk driver wrote: stereo floats, mixed to mono.
std::vector<float> DeviceSound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> stereo(bytes.size() / sizeof(float));
  std::memcpy(stereo.data(), bytes.data(), stereo.size() * sizeof(float));
  return MixedToMono(stereo);
}

double RootMeanSquare(const std::vector<float>& sound, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    sum += static_cast<double>(sound[i]) * sound[i];
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// The sound between its first and its last audible sample.
struct Audible {
  std::size_t first = 0;
  std::size_t length = 0;
};

Audible AudiblePart(const std::vector<float>& sound) {
  auto audible = [](float sample) { return std::fabs(sample) > kAudible; };
  auto first = std::find_if(sound.begin(), sound.end(), audible);
  auto last = std::find_if(sound.rbegin(), sound.rend(), audible);
  if (first == sound.end()) {
    return {};
  }
  return {static_cast<std::size_t>(first - sound.begin()),
          static_cast<std::size_t>(sound.rend() - last - (first - sound.begin()))};
}

// The longest run of blocks silent in heard where the source has sound, in
// seconds; both from their first audible sample on.
double LongestGap(const std::vector<float>& heard, std::size_t heardFrom,
                  const std::vector<float>& source, std::size_t sourceFrom, std::size_t length,
                  int rate) {
  const auto block = static_cast<std::size_t>(kBlockSeconds * rate);
  std::size_t run = 0;
  std::size_t longest = 0;
  for (std::size_t at = 0; at + block <= length; at += block) {
    bool gap = RootMeanSquare(heard, heardFrom + at, block) < kSilentLevel &&
               RootMeanSquare(source, sourceFrom + at, block) >= kSilentLevel;
    run = gap ? run + block : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / rate;
}

double Decibels(double level) { return 20 * std::log10(level); }

// Where each burst of sound starts, in seconds: the first audible sample
// after a silence.
std::vector<double> BurstStarts(const std::vector<float>& sound, int rate) {
  const auto quiet = static_cast<std::size_t>(kBurstSilence * rate);
  std::vector<double> starts;
  std::size_t lastAudible = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (std::fabs(sound[i]) <= kBurstLevel) {
      continue;
    }
    if (starts.empty() || i - lastAudible > quiet) {
      starts.push_back(static_cast<double>(i) / rate);
    }
    lastAudible = i;
  }
  return starts;
}

// Plays movies through SDL's disk driver on the real clock.
class DevicePlayTest : public StreamTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StreamTest::SetUp());
    winlayer::UseVirtualClock(false);
  }
  void TearDown() override {
    StreamTest::TearDown();
    winlayer::UseAudioOutput(winlayer::AudioOutput::Null);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }

  // Runs the movie with its sound going to SDL's disk driver, which writes
  // it into the file as it plays it.
  void RunOnDisk(const std::string& movie, const std::string& file) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    winlayer::UseAudioOutput(winlayer::AudioOutput::Sdl);
    ASSERT_EQ(Open(movie), S_OK);
    Bind();
    ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  }

  // Released, the stream closes the device, which has written all it played.
  void Release() {
    Drop(sample);
    Drop(ddStream);
    Drop(videoStream);
    Drop(stream);
  }

  // Updates the sample until it stops, as the player does: the frames shown
  // and how the updates ended. Were the picture held for good, the stream
  // is stopped after half a minute, and the test fails rather than hangs.
  int ShowAllFrames(HRESULT& result) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread breaker([&] {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
        stream->SetState(STREAMSTATE_STOP);
      }
    });
    int shown = 0;
    while ((result = sample->Update(0, nullptr, nullptr, 0)) == S_OK) {
      ++shown;
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
    breaker.join();
    return shown;
  }

  // Plays the movie to its end as the player does; what the device played.
  std::vector<float> PlayThrough(const std::string& movie, const std::string& name) {
    std::string played = (Movies().path() / (name + ".raw")).string();
    RunOnDisk(movie, played);
    if (HasFatalFailure()) {
      return {};
    }
    HRESULT result = S_OK;
    while ((result = sample->Update(0, nullptr, nullptr, 0)) == S_OK) {
    }
    EXPECT_EQ(result, MS_S_ENDOFSTREAM);
    // A busy machine may stop the stream well after its end: what lies
    // beyond the picture's end must not be heard all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stream->SetState(STREAMSTATE_STOP), S_OK);
    Release();
    return DeviceSound(played);
  }
};

class SoundFidelityTest : public DevicePlayTest, public ::testing::WithParamInterface<SoundRow> {};

TEST_P(SoundFidelityTest, TheWholeSoundPlaysAsFfmpegDecodesIt) {
  const SoundRow& row = GetParam();
  std::string movie = Movie(row.options);
  ASSERT_FALSE(movie.empty());
  std::vector<float> source = FfmpegSound(movie, row.rate);
  winlayer::DelayFirstSound(std::int64_t{row.firstSoundLateMilliseconds} * 10'000);
  std::vector<float> heard = PlayThrough(movie, row.name);
  ASSERT_FALSE(HasFatalFailure());

  Audible sourcePart = AudiblePart(source);
  Audible heardPart = AudiblePart(heard);
  ASSERT_GT(sourcePart.length, 0u) << "FFmpeg decodes no sound";
  // The stream ends with its picture: the sound up to then plays.
  double expected = std::min(row.pictureSeconds, static_cast<double>(sourcePart.length) / row.rate);
  double heardSeconds = static_cast<double>(heardPart.length) / row.rate;
  EXPECT_NEAR(heardSeconds, expected, kLengthTolerance);

  std::size_t length = std::min(heardPart.length, sourcePart.length);
  EXPECT_LE(LongestGap(heard, heardPart.first, source, sourcePart.first, length, row.rate),
            kLongestGap);
  EXPECT_NEAR(Decibels(RootMeanSquare(heard, heardPart.first, length)),
              Decibels(RootMeanSquare(source, sourcePart.first, length)), kLevelTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, SoundFidelityTest,
    ::testing::Values(
        // MPEG program streams lay their sound behind the picture.
        SoundRow{"MpegMpeg1Mp2HalfASecondBehind",
                 "--format mpeg --video mpeg1video --audio mp2 --size 320x240 --seconds 3 "
                 "--sound-lag 0.5",
                 44100, 3},
        SoundRow{"MpegMpeg1Mp2ASecondBehind",
                 "--format mpeg --video mpeg1video --audio mp2 --size 320x240 --seconds 3 "
                 "--sound-lag 1",
                 44100, 3},
        SoundRow{"MpegMpeg2Mp2HalfASecondBehind",
                 "--format mpeg --video mpeg2video --audio mp2 --size 640x480 --seconds 3 "
                 "--sound-lag 0.5",
                 44100, 3},
        SoundRow{"MpegMpeg2Mp2ASecondBehind",
                 "--format mpeg --video mpeg2video --audio mp2 --size 640x480 --seconds 3 "
                 "--sound-lag 1",
                 44100, 3},
        SoundRow{"OggTheoraVorbis",
                 "--format ogg --video theora --audio vorbis --size 320x240 --seconds 3", 44100, 3},
        SoundRow{"Mp4H264Aac", "--format mp4 --video h264 --audio aac --size 320x240 --seconds 3",
                 44100, 3},
        SoundRow{"WebmVp9Opus",
                 "--format webm --video vp9 --audio opus --audio-rate 48000 --size 320x240 "
                 "--seconds 3",
                 48000, 3},
        SoundRow{"AviMpeg4Pcm", "--format avi --video mpeg4 --audio pcm --size 320x240 --seconds 3",
                 44100, 3},
        SoundRow{"MatroskaMpeg4Mp2",
                 "--format matroska --video mpeg4 --audio mp2 --size 320x240 --seconds 3", 44100,
                 3},
        // Sound laid seconds away from its picture in the file.
        SoundRow{"MatroskaSoundTwoSecondsAhead",
                 "--format matroska --video mpeg4 --audio mp2 --size 320x240 --seconds 3 "
                 "--sound-lag -2",
                 44100, 3},
        SoundRow{"MatroskaSoundThreeSecondsBehind",
                 "--format matroska --video mpeg4 --audio mp2 --size 320x240 --seconds 4 "
                 "--sound-lag 3",
                 44100, 4},
        // Read ahead, the sound after the picture's end must not push out
        // the sound before it.
        SoundRow{"SoundSixSecondsLongerThanThePicture",
                 "--format mp4 --video h264 --audio aac --size 160x120 --seconds 2 "
                 "--sound-seconds 8",
                 44100, 2},
        SoundRow{"TheDemoIntro", "--demo", 44100, 12},
        // The picture waits for the sound however long it takes to come.
        SoundRow{"Mp4H264AacFirstSoundLate",
                 "--format mp4 --video h264 --audio aac --size 320x240 --seconds 3", 44100, 3,
                 600}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Cut or joined recordings leave gaps in the sound's stamps. A 10-s movie
// (AAC in Matroska) with a 50-ms burst each second and no sound packets
// from 4 to 6 s: every burst, the last too, comes as far after the first
// as FFmpeg lays it by its stamps.
TEST_F(DevicePlayTest, SoundAfterAGapIsHeardAtItsStamp) {
  std::string movie = (Movies().path() / "sound-gap.mkv").string();
  ToolRun made =
      RunFfmpeg({"-f", "lavfi", "-i", "color=black:s=160x120:r=25:d=10", "-f", "lavfi", "-i",
                 // Whole frames of the encoder's length, so that the gap's edges are
                 // the stamps' own.
                 "aevalsrc='if(lt(mod(t,1),0.05),0.5*sin(2*PI*1000*t),0)':s=44100:n=1024:d=10,"
                 "aselect='lt(t,4)+gte(t,6)'",
                 "-c:v", "mpeg4", "-c:a", "aac", "-ac", "2", movie});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<double> stamped = BurstStarts(FfmpegStampedSound(movie, 44100), 44100);
  std::vector<double> heard = BurstStarts(PlayThrough(movie, "sound-gap"), 44100);
  ASSERT_FALSE(HasFatalFailure());
  // The gap's edges cut the bursts at 4 and 6 s short.
  ASSERT_EQ(stamped.size(), 9u);
  ASSERT_EQ(heard.size(), stamped.size());
  for (std::size_t burst = 1; burst < heard.size(); ++burst) {
    EXPECT_NEAR(heard[burst] - heard[0], stamped[burst] - stamped[0], kBurstTolerance)
        << "burst " << burst << " stamped at " << stamped[burst] << " s";
  }
}

// A sound track that holds no sound at all (its stream is there, without a
// packet) gives the sink no first sound to wait for: the picture plays
// through at once.
TEST_F(DevicePlayTest, ASoundTrackWithoutSoundHoldsNoPicture) {
  std::string movie = (Movies().path() / "no-sound.mkv").string();
  ToolRun made = RunFfmpeg({"-f", "lavfi", "-i", "color=black:s=160x120:r=25:d=2", "-f", "lavfi",
                            "-i", "anullsrc=r=44100:cl=stereo,atrim=end_sample=0", "-map", "0",
                            "-map", "1", "-c:v", "mpeg4", "-c:a", "mp2", movie});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string played = (Movies().path() / "no-sound.raw").string();
  ASSERT_NO_FATAL_FAILURE(RunOnDisk(movie, played));
  HRESULT result = S_OK;
  EXPECT_EQ(ShowAllFrames(result), 50);
  EXPECT_EQ(result, MS_S_ENDOFSTREAM);
}

// Sound that starts at 4 s in a file of raw pictures, 124 MB of them before
// its first packet, more than the reader may read ahead (NUT keeps the
// order it was written in): the reader stops with nothing for the sound,
// which then comes only once pictures have been played. The sink starts
// without it, and every frame is shown.
TEST_F(DevicePlayTest, SoundBeyondWhatIsReadAheadHoldsNoPicture) {
  std::string movie = (Movies().path() / "sound-far-behind.nut").string();
  ToolRun made = RunFfmpeg({"-f",         "lavfi",
                            "-i",         "color=black:s=640x480:r=25:d=5",
                            "-itsoffset", "4",
                            "-f",         "lavfi",
                            "-i",         "sine=f=1000:r=44100:d=1",
                            "-map",       "0",
                            "-map",       "1",
                            "-c:v",       "rawvideo",
                            "-pix_fmt",   "bgra",
                            "-c:a",       "pcm_s16le",
                            "-ac",        "2",
                            "-f",         "nut",
                            movie});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string played = (Movies().path() / "sound-far-behind.raw").string();
  ASSERT_NO_FATAL_FAILURE(RunOnDisk(movie, played));
  HRESULT result = S_OK;
  EXPECT_EQ(ShowAllFrames(result), 125);
  EXPECT_EQ(result, MS_S_ENDOFSTREAM);
  Release();
  std::filesystem::remove(movie);
}

}  // namespace

namespace {

// Seconds on the monotonic clock.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The disk driver writes each chunk as it takes it, and that is when it is
// heard. A listener on a pipe brackets the moment the first beep was
// written: after its last look that found the pipe empty, by the read that
// got it. The first frame (a flash, with the beep at its time) is not handed
// over before its time on the stream clock, and the moment that clock says
// its time came (the update's return less how far the clock had run on by
// then) is the beep's. Threads woken late on a busy machine widen the
// brackets; they do not move what is compared.
TEST_F(DevicePlayTest, TheFirstFrameComesWithItsSound) {
  std::string movie = (Movies().path() / "flash.avi").string();
  ASSERT_EQ(MakeFlashMovie(movie, 2), "");
  std::string pipe = (Movies().path() / "played.pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  double emptyAt = 0;
  double heardAt = 0;
  std::thread listener([&] {
    pollfd from{open(pipe.c_str(), O_RDONLY), POLLIN, 0};
    float samples[2048];
    for (;;) {
      double looked = Now();
      if (poll(&from, 1, 1) == 0) {
        emptyAt = heardAt == 0 ? looked : emptyAt;
        continue;
      }
      ssize_t got = read(from.fd, samples, sizeof(samples));
      if (got <= 0) {
        break;
      }
      double now = Now();
      for (ssize_t i = 0; heardAt == 0 && i < got / static_cast<ssize_t>(sizeof(float)); ++i) {
        if (std::fabs(samples[i]) > kBurstLevel) {
          heardAt = now;
        }
      }
    }
    close(from.fd);
  });
  ASSERT_NO_FATAL_FAILURE(RunOnDisk(movie, pipe));
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  double before = Now();
  double ranOn = static_cast<double>(Time()) / kSecond;
  double after = Now();
  while (sample->Update(0, nullptr, nullptr, 0) == S_OK) {
  }
  // The device closed closes the pipe.
  Release();
  listener.join();
  ASSERT_GT(heardAt, 0);
  EXPECT_GE(ranOn, 0) << "the first frame came before its time";
  // The clock was read between before and after.
  EXPECT_GE(after - ranOn - emptyAt, -0.003)
      << "the frame's time came before its sound was written";
  EXPECT_LE(before - ranOn - heardAt, 0.003) << "the frame's time came after its sound was heard";
}

}  // namespace
