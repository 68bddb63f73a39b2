// The movie maker as the intro maker: movies of any size and shape become
// intros within the player's screen, their pictures in place with black
// bars around them, their sound kept, and the player plays them to the end;
// what is no movie costs a message and no file.
#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "frame_pattern.h"
#include "movie_maker.h"
#include "movie_reader.h"
#include "test_folder.h"

namespace {

constexpr int kFrames = 75;  // 3 s at 25 frames per second
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// A channel above this is no black.
constexpr int kBlackLimit = 64;
// Pixels an edge may move by in scaling and compression.
constexpr int kEdgeTolerance = 3;

struct Box {
  int left, top, width, height;
};

struct IntroCase {
  const char* name;
  const char* movie;  // the options that make the movie the intro is made of
  const char* intro;  // the intro maker's own options
  int frameWidth, frameHeight;
  Box picture;          // where the movie's picture is in the intro's frames
  int audioRate;        // 0: no sound
  bool turned = false;  // shown a quarter turn clockwise from how it is stored
};

void PrintTo(const IntroCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// clang-format off
const IntroCase kIntroCases[] = {
    {"HighDefinition", "--size 1280x720 --video h264 --audio aac --format mp4", "",
        640, 480, {0, 60, 640, 360}, 44100},
    // Mono sound at MPEG-2's half rate becomes stereo at the next full rate.
    {"Portrait", "--size 720x1280 --video mpeg4 --audio pcm --audio-rate 22050 --channels 1", "",
        640, 480, {184, 0, 270, 480}, 32000},
    {"WithoutSound", "--size 800x600 --audio none", "",
        640, 480, {0, 0, 640, 480}, 0},
    {"Small", "", "",
        320, 240, {0, 0, 320, 240}, 44100},
    // Kept at its size in a frame of the screen's shape.
    {"SmallWide", "--size 320x180", "",
        320, 240, {0, 30, 320, 180}, 44100},
    {"Stretched", "--size 1280x720 --video h264 --audio aac --format mp4", "--stretch",
        640, 480, {0, 0, 640, 480}, 44100},
    // A phone's: stored on its side, to be shown turned.
    {"PhonePortrait", "--size 640x360 --video h264 --audio aac --format mp4 --turn 90", "",
        640, 480, {184, 0, 270, 480}, 44100, true},
};
// clang-format on

bool IsBlack(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) <= kBlackLimit && ((pixel >> 8) & 0xFF) <= kBlackLimit &&
         (pixel & 0xFF) <= kBlackLimit;
}

// The smallest box holding every pixel that is not black.
Box Content(const DecodedFrame& frame) {
  int left = frame.width, top = frame.height, right = -1, bottom = -1;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (!IsBlack(frame.pixel(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}

// The test pattern's cells keep a black border of an eighth of a cell on
// their outer sides: the content within a picture placed at `picture`.
Box ContentOfPattern(const Box& picture) {
  const int borderX = picture.width / kPatternColumns / 8;
  const int borderY = picture.height / kPatternRows / 8;
  return {picture.left + borderX, picture.top + borderY, picture.width - 2 * borderX,
          picture.height - 2 * borderY};
}

void ExpectNear(const Box& actual, const Box& expected) {
  EXPECT_NEAR(actual.left, expected.left, kEdgeTolerance) << "left";
  EXPECT_NEAR(actual.top, expected.top, kEdgeTolerance) << "top";
  EXPECT_NEAR(actual.width, expected.width, kEdgeTolerance) << "width";
  EXPECT_NEAR(actual.height, expected.height, kEdgeTolerance) << "height";
}

// The number of the test pattern's frame shown at `box`, turned a quarter
// clockwise if `turned`.
int ShownFrame(const std::function<std::uint32_t(int x, int y)>& pixel, const Box& box,
               bool turned) {
  if (!turned) {
    return DecodeFrameNumber(pixel, box.left, box.top, box.width, box.height);
  }
  // The stored picture's top row is the shown one's right column.
  auto stored = [&](int x, int y) { return pixel(box.left + box.width - 1 - y, box.top + x); };
  return DecodeFrameNumber(stored, 0, 0, box.height, box.width);
}

// The frame number the player's last screen shows, its picture at `box`.
int FrameOnScreen(const std::string& screenshot, const Box& box, bool turned) {
  SDL_Surface* loaded = SDL_LoadBMP(screenshot.c_str());
  if (loaded == nullptr) {
    ADD_FAILURE() << "no screenshot: " << SDL_GetError();
    return -1;
  }
  SDL_Surface* pixels = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  if (pixels == nullptr) {
    ADD_FAILURE() << "the screenshot cannot be read";
    return -1;
  }
  const int frame = ShownFrame(
      [&](int x, int y) {
        const auto* row = static_cast<const std::uint8_t*>(pixels->pixels) + y * pixels->pitch;
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
      },
      box, turned);
  SDL_FreeSurface(pixels);
  return frame;
}

int CountLines(const std::string& path, const std::string& start) {
  std::ifstream file(path);
  int count = 0;
  for (std::string line; std::getline(file, line);) {
    count += line.rfind(start, 0) == 0;
  }
  return count;
}

class IntroMaker : public testing::TestWithParam<IntroCase> {
 protected:
  void SetUp() override {
    const IntroCase& c = GetParam();
    std::string error;
    std::vector<std::string> options = Words(c.movie);
    options.insert(options.end(), {"--seconds", "3"});
    ASSERT_TRUE(MakeMovie(folder_.file("movie"), options, &error)) << error;
    std::vector<std::string> arguments = {"--from", folder_.file("movie"), "--out", intro_};
    for (const std::string& word : Words(c.intro)) {
      arguments.push_back(word);
    }
    made_ = RunMovieMaker(arguments);
    ASSERT_EQ(made_.exitCode, 0) << made_.output;
  }

  Folder folder_;
  std::string intro_ = folder_.file("orvanefi.dat");
  ToolRun made_;
};

TEST_P(IntroMaker, FitsTheScreenWithBarsAndSaysWhatItMade) {
  const IntroCase& c = GetParam();
  const std::string size = std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight);
  EXPECT_EQ(made_.output.rfind(intro_ + ": ", 0), 0u) << made_.output;
  EXPECT_NE(made_.output.find(" 3.0 s, " + size), std::string::npos) << made_.output;
  EXPECT_EQ(made_.output.find('\n'), made_.output.size() - 1) << "one line: " << made_.output;
  EXPECT_EQ(folder_.entries().size(), 2u) << "the movie and the intro alone";

  MovieReader reader(intro_);
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(reader.formatName(), "mpeg");
  const StreamFacts video = reader.video();
  EXPECT_EQ(video.codec, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(video.width, c.frameWidth);
  EXPECT_EQ(video.height, c.frameHeight);
  EXPECT_EQ(av_cmp_q(video.frameRate, {25, 1}), 0);

  int next = 0;
  const int count = reader.decodeVideo([&](const DecodedFrame& frame) {
    const int n = next++;
    SCOPED_TRACE(testing::Message() << "frame " << n);
    auto pixel = [&](int x, int y) { return frame.pixel(x, y); };
    EXPECT_EQ(ShownFrame(pixel, c.picture, c.turned), n);
    if (n == kFrames / 2) {
      ExpectNear(Content(frame), ContentOfPattern(c.picture));
    }
  });
  EXPECT_EQ(count, kFrames);
}

TEST_P(IntroMaker, KeepsTheSoundInStereo) {
  const IntroCase& c = GetParam();
  MovieReader reader(intro_);
  ASSERT_EQ(reader.error(), "");
  ASSERT_EQ(reader.hasAudio(), c.audioRate != 0);
  if (c.audioRate == 0) {
    EXPECT_NE(made_.output.find("no sound"), std::string::npos) << made_.output;
    return;
  }
  const StreamFacts audio = reader.audio();
  EXPECT_EQ(audio.codec, AV_CODEC_ID_MP2);
  EXPECT_EQ(audio.sampleRate, c.audioRate);
  EXPECT_EQ(audio.channels, 2);
  const std::vector<float> sound = reader.decodeAudio();
  ASSERT_GE(sound.size(), 3u * c.audioRate);
  for (int second = 0; second < 3; ++second) {
    // The middle of the second: clear of the codecs' delays and the change.
    const std::size_t from = second * c.audioRate + c.audioRate / 4;
    EXPECT_NEAR(DetectToneFrequency(sound.data() + from, c.audioRate / 2, c.audioRate),
                ToneFrequency(second), 3)
        << "second " << second;
  }
}

TEST_P(IntroMaker, PlaysToTheEndWithoutABox) {
  const IntroCase& c = GetParam();
  const ToolRun played =
      RunProgram({ORVANEFI_BINARY}, folder_.path(),
                 {"WINLAYER_VIDEO=headless", "WINLAYER_AUDIO=null", "WINLAYER_CLOCK=virtual",
                  "WINLAYER_TRACE=trace.txt", "WINLAYER_SCREENSHOT=screen.bmp"});
  EXPECT_EQ(played.exitCode, 0);
  EXPECT_EQ(played.output.find("message box"), std::string::npos) << played.output;
  EXPECT_EQ(CountLines(folder_.file("trace.txt"), "IDirectDrawSurface::Blt"), kFrames);
  // The frame is stretched over the screen.
  const Box onScreen = {c.picture.left * kScreenWidth / c.frameWidth,
                        c.picture.top * kScreenHeight / c.frameHeight,
                        c.picture.width * kScreenWidth / c.frameWidth,
                        c.picture.height * kScreenHeight / c.frameHeight};
  EXPECT_EQ(FrameOnScreen(folder_.file("screen.bmp"), onScreen, c.turned), kFrames - 1);
}

std::string NameOf(const testing::TestParamInfo<IntroCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Movies, IntroMaker, testing::ValuesIn(kIntroCases), NameOf);

// MPEG-1 has no 15 frames per second: the intro shows each of the movie's
// frames in turn at the nearest rate it has, for as long.
TEST(IntroMakerRate, ARateMpegLacksBecomesTheNearestItHas) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(MakeMovie(folder.file("movie.avi"), {"--rate", "15", "--seconds", "2"}, &error))
      << error;
  const ToolRun run =
      RunMovieMaker({"--from", folder.file("movie.avi"), "--out", folder.file("orvanefi.dat")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("2.0 s, 320x240 at 23.976 fps"), std::string::npos) << run.output;
  MovieReader reader(folder.file("orvanefi.dat"));
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(av_cmp_q(reader.video().frameRate, {24000, 1001}), 0);
  std::vector<int> shown;
  reader.decodeVideo([&](const DecodedFrame& frame) {
    shown.push_back(DecodeFrameNumber([&](int x, int y) { return frame.pixel(x, y); }, 0, 0,
                                      frame.width, frame.height));
  });
  EXPECT_EQ(shown.size(), 48u) << "2 s at 23.976 frames per second";
  std::vector<int> each(30);
  std::iota(each.begin(), each.end(), 0);
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  EXPECT_EQ(shown, each);
}

// A second of a 440 Hz tone and nothing else, as a WAV file.
void WriteSoundOnly(const std::string& path) {
  constexpr int kRate = 8000;
  std::ofstream out(path, std::ios::binary);
  auto word = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  };
  out << "RIFF";
  word(36 + 2 * kRate, 4);
  out << "WAVEfmt ";
  word(16, 4);
  word(1, 2);          // PCM
  word(1, 2);          // mono
  word(kRate, 4);      // samples per second
  word(2 * kRate, 4);  // bytes per second
  word(2, 2);          // bytes per sample
  word(16, 2);         // bits per sample
  out << "data";
  word(2 * kRate, 4);
  for (int i = 0; i < kRate; ++i) {
    word(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * ToneSample(i, kRate))), 2);
  }
}

struct BadInput {
  const char* name;
  const char* from;  // in the test's folder
  const char* out;
  const char* message;  // the message after the tool's name, with the folder as {}
};

TEST(IntroMakerInput, WhatIsNoMovieGivesAMessageAndNoFile) {
  Folder folder;
  std::ofstream(folder.file("notes.txt")) << "Some notes, not a movie.\n";
  WriteSoundOnly(folder.file("tone.wav"));
  ASSERT_TRUE(MakeMovie(folder.file("movie.avi"), {"--frames", "5"}));
  std::filesystem::create_directory(folder.file("intros"));
  ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
  const std::vector<std::string> before = folder.entries();
  const BadInput cases[] = {
      {"missing", "missing.mp4", "orvanefi.dat", "cannot read {}/missing.mp4: No such file"},
      {"text", "notes.txt", "orvanefi.dat", "{}/notes.txt is not a movie FFmpeg can read"},
      {"sound only", "tone.wav", "orvanefi.dat", "{}/tone.wav has no video"},
      {"folder", ".", "orvanefi.dat", "cannot read {}/.: Is a directory"},
      {"unwritable", "movie.avi", "notes.txt/orvanefi.dat",
       "cannot write {}/notes.txt/orvanefi.dat: Not a directory"},
      {"missing folder", "movie.avi", "missing/orvanefi.dat",
       "cannot write {}/missing/orvanefi.dat: No such file or directory"},
      {"a folder", "movie.avi", "intros", "cannot write {}/intros: Is a directory"},
      {"a folder's name", "movie.avi", "new/", "cannot write {}/new/: Is a directory"},
      {"a pipe", "movie.avi", "pipe", "cannot write {}/pipe: not a regular file"},
      {"an existing file", "movie.avi", "notes.txt",
       "{}/notes.txt exists: --overwrite replaces it"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunMovieMaker({"--from", folder.file(c.from), "--out", folder.file(c.out)});
    std::string message = std::string("moviemaker: ") + c.message;
    message.replace(message.find("{}"), 2, folder.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_EQ(folder.entries(), before);
  }
}

// Interrupted (Ctrl+C) while it writes, it stops, says so and leaves no
// part of the intro behind.
TEST(IntroMakerInput, AnInterruptionLeavesNoFile) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(MakeMovie(folder.file("movie.avi"), {"--seconds", "60", "--audio", "none"}, &error))
      << error;
  support::ChildProcess maker(
      support::ChildSetup{.command = {MOVIEMAKER_BINARY, "--from", folder.file("movie.avi"),
                                      "--out", folder.file("orvanefi.dat")},
                          .pipeErrors = true});
  ASSERT_EQ(maker.error(), "");
  // Once the part it writes is there.
  while (folder.entries().size() < 2 && maker.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(folder.entries().size(), 2u) << "the movie maker ended before it was interrupted";
  maker.signal(SIGINT);
  const support::ChildEnd end = maker.wait();
  ASSERT_TRUE(end.exitCode);
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"movie.avi"});
  const std::string said = maker.output();
  EXPECT_NE(said.find("moviemaker: stopped by a signal"), std::string::npos) << said;
}

}  // namespace
