// The demo intro: the movie the README plays, made with --demo alone.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "frame_pattern.h"
#include "movie_maker.h"
#include "movie_reader.h"

namespace {

namespace fs = std::filesystem;

// Averages the three colour bytes of every pixel with equal weight, from 0 for black to 255 for
// white: a frame of pure red, 0xFF0000, gives 255 / 3 = 85. The frame must have pixels, as their
// number is the divisor.
double MeanBrightness(const DecodedFrame& frame) {
  double sum = 0;
  for (std::uint32_t p : frame.pixels) {
    sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
  }
  return sum / (3.0 * frame.pixels.size());
}

// Bright yellow to orange: the title's colours, brighter than the plasma
// and unlike the bars.
int TitleColouredPixels(const DecodedFrame& frame) {
  int count = 0;
  for (std::uint32_t p : frame.pixels) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    count += r > 200 && g > 150 && b < 160;
  }
  return count;
}

// The loop goes by the pixel count of `a`, so `b` must have at least as many; equal frames give 0.
double MeanDifference(const DecodedFrame& a, const DecodedFrame& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      // Each byte becomes an int before the subtraction: 10 - 20 in unsigned arithmetic would wrap
      // round to a huge value instead of giving -10.
      sum += std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
    }
  }
  return sum / (3.0 * a.pixels.size());
}

double Rms(const std::vector<float>& sound, double fromSecond, double toSecond, int rate) {
  const auto from = static_cast<std::size_t>(fromSecond * rate);
  // A window that runs past the sound is cut at its end, and one wholly beyond it yields 0 below.
  // At 44100 Hz the window from 4 to 8 s covers samples 176400 to 352799.
  const auto to = std::min(sound.size(), static_cast<std::size_t>(toSecond * rate));
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    sum += sound[i] * sound[i];
  }
  return to > from ? std::sqrt(sum / (to - from)) : 0;
}

class Demo : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps tests that run at the same time in separate processes out of each
    // other's folder.
    folder_ = fs::path(testing::TempDir()) / ("moviemaker-demo-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Frames kept by number.
  std::map<int, DecodedFrame> keepFrames(MovieReader& reader, std::vector<int> wanted, int* count) {
    std::map<int, DecodedFrame> kept;
    int next = 0;
    *count = reader.decodeVideo([&](const DecodedFrame& frame) {
      if (std::find(wanted.begin(), wanted.end(), next) != wanted.end()) {
        // The reader hands over the same DecodedFrame object each time and refills it, so a kept
        // frame has to be a copy.
        kept[next] = frame;
      }
      ++next;
    });
    return kept;
  }

  fs::path folder_;
};

TEST_F(Demo, IsATwelveSecondIntroThatFadesInAndOut) {
  const std::string path = (folder_ / "orvanefi.dat").string();
  std::string error;
  ASSERT_TRUE(MakeMovie(path, {"--demo"}, &error)) << error;
  EXPECT_LT(fs::file_size(path), 4u << 20) << "a few MB at most";

  MovieReader reader(path);
  ASSERT_EQ(reader.error(), "");
  ASSERT_TRUE(reader.hasVideo());
  ASSERT_TRUE(reader.hasAudio());
  EXPECT_EQ(reader.video().width, 640);
  EXPECT_EQ(reader.video().height, 480);
  EXPECT_EQ(av_cmp_q(reader.video().frameRate, AVRational{25, 1}), 0);
  EXPECT_NEAR(reader.durationSeconds(), 12, 0.1);

  int count = 0;
  const auto frames = keepFrames(reader, {0, 150, 151, 225, 299}, &count);
  EXPECT_EQ(count, 300);
  // A number past the last frame is missing from the map, and at() throws for it, so all five must
  // be there before they are looked at.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_LT(MeanBrightness(frames.at(0)), 8) << "fades in from black";
  EXPECT_LT(MeanBrightness(frames.at(299)), 8) << "fades out to black";
  EXPECT_GT(MeanBrightness(frames.at(150)), 40) << "colours in the middle";
  EXPECT_GT(MeanDifference(frames.at(150), frames.at(151)), 1) << "it moves";
  EXPECT_GT(TitleColouredPixels(frames.at(225)), 2000) << "the title is up";
  auto pixel = [&](int x, int y) { return frames.at(150).pixel(x, y); };
  EXPECT_EQ(DecodeFrameNumber(pixel, 0, 0, 640, 480), -1) << "no test picture";

  const int rate = reader.audio().sampleRate;
  const std::vector<float> sound = reader.decodeAudio();
  const double middle = Rms(sound, 4, 8, rate);
  EXPECT_GT(middle, 0.05) << "the tune plays";
  EXPECT_LT(Rms(sound, 11.9, 12, rate), middle / 10) << "and fades out";
}

TEST_F(Demo, TakesTheSizeLengthAndCodingAsked) {
  const std::string path = (folder_ / "small.avi").string();
  std::string error;
  ASSERT_TRUE(MakeMovie(path,
                        {"--demo", "--size", "320x240", "--seconds", "6", "--video", "mpeg4",
                         "--audio", "pcm", "--format", "avi"},
                        &error))
      << error;
  MovieReader reader(path);
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(reader.formatName(), "avi");
  EXPECT_EQ(reader.video().codec, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(reader.video().width, 320);
  EXPECT_EQ(reader.audio().codec, AV_CODEC_ID_PCM_S16LE);
  // Six seconds at 25 frames per second are 150 frames, numbered 0 to 149. The fade begins at 6 -
  // 1.5 = 4.5 s, so frame 112, at 4.48 s, is the last one before it.
  int count = 0;
  // 4.5 s: the plasma is up and the fade, over the last 1.5 s, to come.
  const auto frames = keepFrames(reader, {112, 149}, &count);
  EXPECT_EQ(count, 150);
  EXPECT_GT(MeanBrightness(frames.at(112)), 20);
  EXPECT_LT(MeanBrightness(frames.at(149)), 8) << "the fade follows the length";
}

}  // namespace
