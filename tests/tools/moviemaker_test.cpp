// The movie maker, run as a command: its movies read back with FFmpeg's
// libraries as asked, frame by frame and second by second; bad options are
// refused and cost no file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "frame_pattern.h"
#include "movie_maker.h"
#include "movie_reader.h"
#include "test_folder.h"

namespace {

// One movie to make and what must be read back from it. The expected values are written out by
// hand, not worked out from `options`, so a change to one needs a change to the other: `--seconds
// 3` at 25 frames a second stands beside 75 frames. The row with empty options pins the tool's
// defaults, 50 frames or 2 s among them.
struct Combination {
  const char* name;
  const char* options;  // as on the command line
  AVCodecID video;
  AVCodecID audio;  // AV_CODEC_ID_NONE: no sound
  // Looked for inside the reader's format name, not compared whole, because FFmpeg gives some
  // demuxers a list of names, such as "matroska,webm".
  const char* demuxer;
  int width, height;
  // Kept as a fraction so that 30000/1001 is compared exactly, with no rounding.
  AVRational rate;
  int frames;
  // Both this and `channels` are 0 in a row without sound, where no test reads them.
  int audioRate;
  int channels;
};

// GoogleTest prints a parameter through this when a test fails; without it the message would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const Combination& c) { return out << c.name; }

// Splits at white space and knows no quoting, so an option's value in the table cannot hold a
// space. Empty text gives no words, which is how the "Defaults" row runs with no extra options.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// clang-format off
const Combination kCombinations[] = {
    {"Defaults", "",
        AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_S16LE, "avi", 320, 240, {25, 1}, 50, 44100, 2},
    {"Mpeg4PcmAvi640", "--video mpeg4 --audio pcm --format avi --size 640x480 --seconds 3",
        AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE, "avi", 640, 480, {25, 1}, 75, 44100, 2},
    {"Mpeg4PcmAvi320", "--video mpeg4 --audio pcm --format avi --size 320x240 --seconds 3",
        AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE, "avi", 320, 240, {25, 1}, 75, 44100, 2},
    {"MjpegPcmAvi640", "--video mjpeg --audio pcm --format avi --size 640x480 --seconds 3",
        AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_S16LE, "avi", 640, 480, {25, 1}, 75, 44100, 2},
    {"MjpegPcmAvi320", "--video mjpeg --audio pcm --format avi --size 320x240 --seconds 3",
        AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_S16LE, "avi", 320, 240, {25, 1}, 75, 44100, 2},
    {"Mpeg1Mp2Program640", "--video mpeg1video --audio mp2 --format mpeg --size 640x480 "
        "--seconds 3",
        AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, "mpeg", 640, 480, {25, 1}, 75, 44100, 2},
    {"Mpeg1Mp2Program320", "--video mpeg1video --audio mp2 --format mpeg --size 320x240 "
        "--seconds 3",
        AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, "mpeg", 320, 240, {25, 1}, 75, 44100, 2},
    // MPEG-2's half rates take less bit rate than the full ones.
    {"Mpeg1Mp2HalfRate", "--video mpeg1video --audio mp2 --format mpeg --audio-rate 22050 "
        "--seconds 3",
        AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, "mpeg", 320, 240, {25, 1}, 75, 22050, 2},
    {"H264AacMp4_640", "--video h264 --audio aac --format mp4 --size 640x480 --seconds 3",
        AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4", 640, 480, {25, 1}, 75, 44100, 2},
    {"H264AacMp4_320", "--video h264 --audio aac --format mp4 --size 320x240 --seconds 3",
        AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4", 320, 240, {25, 1}, 75, 44100, 2},
    // A rate that is no whole number, and mono sound at another rate.
    {"Mpeg4Mp2AviNtscMono", "--video mpeg4 --audio mp2 --format avi --rate 30000/1001 "
        "--audio-rate 48000 --channels 1 --seconds 3",
        AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2, "avi", 320, 240, {30000, 1001}, 90, 48000, 1},
    {"Mpeg2Mp2Program30", "--video mpeg2video --audio mp2 --format mpeg --rate 30 --seconds 3",
        AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, "mpeg", 320, 240, {30, 1}, 90, 44100, 2},
    // Times in whole milliseconds.
    {"Mpeg4PcmMatroska", "--video mpeg4 --audio pcm --format matroska --seconds 3",
        AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE, "matroska", 320, 240, {25, 1}, 75, 44100, 2},
    {"SilentFewFrames", "--audio none --frames 7",
        AV_CODEC_ID_MJPEG, AV_CODEC_ID_NONE, "avi", 320, 240, {25, 1}, 7, 0, 0},
};
// clang-format on

// Made under the player's own file name, so nothing can come of the name.
class MovieCombination : public testing::TestWithParam<Combination> {
 protected:
  // Runs before each test of each row, so every test has a fresh movie. A failed ASSERT here keeps
  // the test's body from running, so the tests may use `reader_` and its video without checking
  // them again.
  void SetUp() override {
    path_ = folder_.file("orvanefi.dat");
    std::string error;
    ASSERT_TRUE(MakeMovie(path_, Words(GetParam().options), &error)) << error;
    // Made only now because the constructor opens the file, which must have been written by then.
    reader_ = std::make_unique<MovieReader>(path_);
    ASSERT_EQ(reader_->error(), "");
    ASSERT_TRUE(reader_->hasVideo());
  }

  // Declared before `reader_`, so it is destroyed after it: the reader is gone before the folder
  // is.
  Folder folder_;
  std::string path_;
  std::unique_ptr<MovieReader> reader_;
};

TEST_P(MovieCombination, HasTheAskedStreamsAndLength) {
  const Combination& c = GetParam();
  EXPECT_NE(reader_->formatName().find(c.demuxer), std::string::npos) << reader_->formatName();
  const StreamFacts video = reader_->video();
  EXPECT_EQ(video.codec, c.video) << avcodec_get_name(video.codec);
  EXPECT_EQ(video.width, c.width);
  EXPECT_EQ(video.height, c.height);
  // Compares the values, not the fields: 50/2 would equal 25/1.
  EXPECT_EQ(av_cmp_q(video.frameRate, c.rate), 0)
      << video.frameRate.num << "/" << video.frameRate.den;
  // Frame times count from the stream's start, which is 0 but in a program
  // stream, whose clock starts with the reader's buffering delay.
  if (std::string(c.demuxer) != "mpeg") {
    EXPECT_EQ(video.start, 0);
  }

  // Checks both ways: a missing sound stream fails, and so does one in the movie that asked for
  // none.
  ASSERT_EQ(reader_->hasAudio(), c.audio != AV_CODEC_ID_NONE);
  if (reader_->hasAudio()) {
    const StreamFacts audio = reader_->audio();
    EXPECT_EQ(audio.codec, c.audio) << avcodec_get_name(audio.codec);
    EXPECT_EQ(audio.sampleRate, c.audioRate);
    EXPECT_EQ(audio.channels, c.channels);
  }
  // Within a frame, and the part of an audio frame the codecs pad with.
  const double length = c.frames / av_q2d(c.rate);
  // At 25 frames a second the margin is 0.04 + 0.05 = 0.09 s, so 75 frames may read as 2.91 to
  // 3.09 s.
  EXPECT_NEAR(reader_->durationSeconds(), length, 1 / av_q2d(c.rate) + 0.05);
}

// Frames arrive in order of presentation, so the count of calls is the number each picture must
// show; one dropped or repeated frame puts the later ones off. Times must match exactly: frame 10
// at 25 a second in milliseconds is 400, and 400 * 1 * 25 == 10 * 1000 * 1. A new row therefore
// needs a rate whose frame times its container can hold exactly: 30 a second would fail in whole
// milliseconds.
TEST_P(MovieCombination, EachFrameShowsItsNumberAtItsTime) {
  const Combination& c = GetParam();
  int next = 0;
  const int count = reader_->decodeVideo([&](const DecodedFrame& frame) {
    // Counted before the early return below, so an untimed frame still has its number.
    const int n = next++;
    SCOPED_TRACE(testing::Message() << "frame " << n);
    auto pixel = [&](int x, int y) { return frame.pixel(x, y); };
    EXPECT_EQ(DecodeFrameNumber(pixel, 0, 0, frame.width, frame.height), n);
    // Stretched twice over by nearest neighbour, as a blit to a larger screen.
    auto stretched = [&](int x, int y) { return frame.pixel(x / 2, y / 2); };
    // Read through the mapping, with no larger picture built: in a frame 320 wide, column 639 of
    // the stretched one is column 319.
    EXPECT_EQ(DecodeFrameNumber(stretched, 0, 0, 2 * frame.width, 2 * frame.height), n);
    // A program stream times a picture only if its packet starts no other
    // picture first: the last one can share a packet and go untimed, and is
    // then the next frame by the rate.
    if (!frame.timed) {
      // Only the last frame may lack a time, number 74 of 75. The return then skips the
      // comparison, as `time` holds nothing to compare.
      EXPECT_EQ(n + 1, c.frames) << "untimed";
      EXPECT_STREQ(c.demuxer, "mpeg");
      return;
    }
    // time * timeBase == n / rate, in whole numbers.
    EXPECT_EQ(frame.time * frame.timeBase.num * c.rate.num,
              static_cast<std::int64_t>(n) * frame.timeBase.den * c.rate.den)
        << "time " << frame.time << " in " << frame.timeBase.num << "/" << frame.timeBase.den;
  });
  // A decoding error gives -1 and so fails here too, as does a movie that ends early.
  EXPECT_EQ(count, c.frames);
}

// A fixture of its own because GoogleTest instantiates a whole suite with one set of values: the
// tone test can then leave out the silent row while sharing the set-up.
class SoundedCombination : public MovieCombination {};

TEST_P(SoundedCombination, EachSecondHasItsTone) {
  const Combination& c = GetParam();
  const std::vector<float> sound = reader_->decodeAudio();
  const double length = c.frames / av_q2d(c.rate);
  // Also guards the reads below, which take pointers into `sound`. For 3 s at 44100 Hz it asks for
  // 132300 samples; the last window starts at 2 * 44100 + 11025 = 99225 and ends at 121275. The
  // channels are averaged into one, so an index is time times rate for mono and stereo alike.
  ASSERT_GE(static_cast<double>(sound.size()), length * c.audioRate);
  // Whole seconds only: 90 frames at 30000/1001 last 3.003 s, which gives seconds 0, 1 and 2.
  for (int second = 0; second + 1 <= length; ++second) {
    // The middle of the second: clear of the codecs' delays and the change.
    const std::size_t from = second * c.audioRate + c.audioRate / 4;
    EXPECT_NEAR(DetectToneFrequency(sound.data() + from, c.audioRate / 2, c.audioRate),
                ToneFrequency(second), 3)
        << "second " << second;
  }
}

// Picked from the one table, so a new row with sound joins the tone test by itself.
std::vector<Combination> WithSound() {
  std::vector<Combination> sounded;
  for (const Combination& c : kCombinations) {
    if (c.audio != AV_CODEC_ID_NONE) {
      sounded.push_back(c);
    }
  }
  return sounded;
}

// GoogleTest takes only letters, digits and underscores here and wants each name once, so a new
// row's name must keep to that.
std::string NameOf(const testing::TestParamInfo<Combination>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(MovieMaker, MovieCombination, testing::ValuesIn(kCombinations), NameOf);
INSTANTIATE_TEST_SUITE_P(MovieMaker, SoundedCombination, testing::ValuesIn(WithSound()), NameOf);

// Arguments are separate words, not one string, so that they can hold the folder's path. `message`
// is just the beginning of the reason: "--size takes" leaves the rest of the wording free.
struct BadOptions {
  std::vector<std::string> arguments;
  const char* message;
};

// The rows with `--from` name `out`, which does not exist, so the complaint about the option must
// come out although there is no movie to read.
TEST(MovieMakerOptions, BadOptionsAreRefusedWithAReasonAndNoFile) {
  Folder folder;
  const std::string out = folder.file("movie.dat");
  // The row of 0.001 s relies on the default rate: 0.001 * 25 is 0.025 of a frame.
  const BadOptions cases[] = {
      {{}, "--out FILE is needed"},
      {{"--out"}, "--out needs a value"},
      {{"--out", out, "--loud"}, "unknown option \"--loud\""},
      {{"--out", out, "--out", out}, "--out is given twice"},
      {{"--out", out, "--size", "320"}, "--size takes"},
      {{"--out", out, "--size", "321x240"}, "--size takes"},
      {{"--out", out, "--size", "16x16"}, "--size takes"},
      {{"--out", out, "--size", "320x240x3"}, "--size takes"},
      {{"--out", out, "--rate", "0"}, "--rate takes"},
      {{"--out", out, "--rate", "25/0"}, "--rate takes"},
      {{"--out", out, "--rate", "fast"}, "--rate takes"},
      {{"--out", out, "--seconds", "-1"}, "--seconds takes"},
      {{"--out", out, "--seconds", "nan"}, "--seconds takes"},
      {{"--out", out, "--seconds", "0.001"}, "a length of 0.001 s makes no frame"},
      {{"--out", out, "--frames", "0"}, "--frames takes"},
      {{"--out", out, "--frames", "65537"}, "--frames takes"},
      {{"--out", out, "--frames", "3", "--seconds", "1"},
       "--seconds and --frames exclude each other"},
      {{"--out", out, "--video", "vp8"}, "--video takes"},
      {{"--out", out, "--audio", "flac"}, "--audio takes"},
      {{"--out", out, "--sound-lag", "-11"}, "--sound-lag takes"},
      {{"--out", out, "--sound-seconds", "0"}, "--sound-seconds takes"},
      {{"--out", out, "--colours", "bt2020/full"}, "--colours takes"},
      {{"--out", out, "--colours", "bt709"}, "--colours takes"},
      {{"--out", out, "--audio-rate", "100"}, "--audio-rate takes"},
      {{"--out", out, "--channels", "6"}, "--channels takes"},
      {{"--out", out, "--format", "nosuch"}, "--format takes"},
      {{"--out", out, "--demo=yes"}, "--demo takes no value"},
      {{"--out", out, "--turn", "45"}, "--turn takes 0, 90, 180 or 270"},
      {{"--out", out, "--stretch"}, "--stretch goes with --from"},
      {{"--out", out, "--start", "1"}, "--start goes with --from"},
      {{"--out", out, "--overwrite"}, "--overwrite goes with --from"},
      {{"--out", out, "--from", out, "--start", "-1"}, "--start takes seconds from 0 on"},
      {{"--out", out, "--from", out, "--length", "0"}, "--length takes seconds above 0"},
      {{"--out", out, "--from", out, "--length", "inf"}, "--length takes seconds above 0"},
      {{"--out", out, "--from", out, "--quality", "best"}, "--quality takes low, normal or high"},
      {{"--out", out, "--from", out, "--turn", "90"}, "--from and --turn exclude each other"},
      {{"--out", out, "--from="}, "--from needs a movie"},
      {{"--out", out, "--from", out, "--seconds", "2"}, "--from and --seconds exclude each other"},
      {{"--out", out, "--from", out, "--size", "800x600"}, "--size with --from is at most 640x480"},
      // Options each valid, refused together by the codecs or the container.
      {{"--out", out, "--format", "mp4", "--audio", "pcm"}, "the mp4 container cannot hold pcm"},
      {{"--out", out, "--audio", "mp2", "--audio-rate", "11025"},
       "the mp2 encoder takes no 11025 Hz"},
      {{"--out", out, "--video", "mpeg1video", "--rate", "15"}, "the mpeg1video encoder refuses"},
  };
  for (const BadOptions& c : cases) {
    const ToolRun run = RunMovieMaker(c.arguments);
    // Rows have no names, so the tool's own output tells which one failed.
    SCOPED_TRACE(run.output);
    // Status 2 stands for a request refused; a failure to write, tested further down, gives 1.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find(std::string("moviemaker: ") + c.message), std::string::npos)
        << c.message;
    // Checked within the loop, so a file left behind is blamed on the row that first left it.
    EXPECT_TRUE(folder.entries().empty());
  }
}

TEST(MovieMakerOptions, ARefusalAfterTheStartLeavesTheOldFileAsItWas) {
  Folder folder;
  const std::string out = folder.file("orvanefi.dat");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool starts.
  std::ofstream(out) << "the movie before";
  // Only the container finds out, once writing has begun, that it takes no
  // such stream.
  const ToolRun run = RunMovieMaker({"--out", out, "--format", "gif", "--audio", "none"});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("moviemaker: the gif container refuses"), std::string::npos)
      << run.output;
  std::ifstream in(out);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "the movie before");
  // The old file must also be alone: an unfinished movie left beside it would show up here.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"orvanefi.dat"});
}

// The folder `missing` is never made, and the tool must not make it either: the last check would
// find it.
TEST(MovieMakerOptions, AFolderThatIsNotThereIsAFailureToWrite) {
  Folder folder;
  const std::string out = folder.file("missing/movie.dat");
  const ToolRun run = RunMovieMaker({"--out", out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("moviemaker: cannot write " + out), std::string::npos) << run.output;
  EXPECT_TRUE(folder.entries().empty());
}

TEST(MovieMakerOptions, HelpShowsTheUsage) {
  const ToolRun run = RunMovieMaker({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  // Searching backwards from position 0 can match only there, so this asks that the output begin
  // with the `--from` usage; the plain one may stand anywhere.
  EXPECT_EQ(run.output.rfind("usage: moviemaker --from MOVIE --out orvanefi.dat", 0), 0u)
      << run.output;
  EXPECT_NE(run.output.find("usage: moviemaker --out FILE"), std::string::npos) << run.output;
}

// The table of movies gives each value as a word of its own; here it is joined by "=", and size,
// frame count and silence must come out as asked.
TEST(MovieMakerOptions, BothSpellingsOfAnOptionMeanTheSame) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(
      MakeMovie(folder.file("a.dat"), {"--size=64x48", "--frames=3", "--audio=none"}, &error))
      << error;
  MovieReader reader(folder.file("a.dat"));
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(reader.video().width, 64);
  EXPECT_EQ(reader.video().height, 48);
  EXPECT_FALSE(reader.hasAudio());
  EXPECT_EQ(reader.decodeVideo([](const DecodedFrame&) {}), 3);
}

}  // namespace
