// The intro maker's choices: a part of the movie (--start, --length), the
// quality, an existing output replaced only when asked, and an interlaced
// movie deinterlaced.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_pattern.h"
#include "movie_maker.h"
#include "movie_reader.h"
#include "test_folder.h"

namespace {

constexpr int kRate = 25;

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int FrameNumber(const DecodedFrame& frame) {
  return DecodeFrameNumber([&](int x, int y) { return frame.pixel(x, y); }, 0, 0, frame.width,
                           frame.height);
}

struct PartCase {
  const char* name;
  const char* movie;  // the test movie's options, 16 s long
  double start;
  const char* length;  // nullptr: to the end
  double seconds;      // the intro's length
};

// clang-format off
const PartCase kParts[] = {
    {"EveryFrameAKeyFrame", "--video mjpeg --audio pcm", 10, "5", 5},
    // Between key frames (one a second): decoded from the one before.
    {"BetweenKeyFrames", "--video h264 --audio aac --format mp4", 10.3, "2", 2},
    {"ToTheEnd", "--video mpeg1video --audio mp2 --format mpeg", 14, nullptr, 2},
};
// clang-format on

// The intro of a part starts with the movie's frame at --start, lasts
// --length, and its sound is the movie's from there.
TEST(IntroMakerPart, StartsAtTheStartAndLastsTheLength) {
  for (const PartCase& c : kParts) {
    SCOPED_TRACE(c.name);
    Folder folder;
    std::vector<std::string> options = Words(c.movie);
    options.insert(options.end(), {"--seconds", "16"});
    std::string error;
    ASSERT_TRUE(MakeMovie(folder.file("movie"), options, &error)) << error;
    std::vector<std::string> arguments = {"--from",  folder.file("movie"),
                                          "--out",   folder.file("intro.dat"),
                                          "--start", std::to_string(c.start)};
    if (c.length) {
      arguments.insert(arguments.end(), {"--length", c.length});
    }
    const ToolRun run = RunMovieMaker(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    char said[32];
    std::snprintf(said, sizeof(said), ", %.1f s, ", c.seconds);
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;

    MovieReader reader(folder.file("intro.dat"));
    ASSERT_EQ(reader.error(), "");
    // The sound's last frame of 1152 samples is filled with silence.
    EXPECT_NEAR(reader.durationSeconds(), c.seconds, 0.05);
    std::vector<int> shown;
    reader.decodeVideo([&](const DecodedFrame& frame) { shown.push_back(FrameNumber(frame)); });
    const int first = static_cast<int>(std::floor(c.start * kRate));
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.seconds * kRate));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      ASSERT_EQ(shown[i], first + static_cast<int>(i)) << "frame " << i;
    }

    const int rate = reader.audio().sampleRate;
    const std::vector<float> sound = reader.decodeAudio();
    // The middle of each of the movie's whole seconds in the part.
    for (int second = static_cast<int>(std::ceil(c.start)); second + 1 <= c.start + c.seconds;
         ++second) {
      const auto from = static_cast<std::size_t>((second - c.start + 0.25) * rate);
      ASSERT_LE(from + rate / 2, sound.size());
      EXPECT_NEAR(DetectToneFrequency(sound.data() + from, rate / 2, rate), ToneFrequency(second),
                  3)
          << "the movie's second " << second;
    }
  }
}

TEST(IntroMakerPart, AStartPastTheEndIsRefused) {
  Folder folder;
  ASSERT_TRUE(MakeMovie(folder.file("movie.avi"), {"--seconds", "2"}));
  const ToolRun run = RunMovieMaker(
      {"--from", folder.file("movie.avi"), "--out", folder.file("intro.dat"), "--start", "2"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("moviemaker: --start is past the end of " + folder.file("movie.avi") +
                            " (2.0 s)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"movie.avi"});
}

// Each step up in quality makes a larger intro of the same movie.
TEST(IntroMakerQuality, EachStepUpMakesALargerIntro) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(MakeMovie(folder.file("movie.mp4"),
                        {"--size", "640x480", "--video", "h264", "--audio", "aac", "--format",
                         "mp4", "--seconds", "2"},
                        &error))
      << error;
  std::uintmax_t last = 0;
  for (const char* quality : {"low", "normal", "high"}) {
    SCOPED_TRACE(quality);
    const std::string out = folder.file(std::string(quality) + ".dat");
    const ToolRun run =
        RunMovieMaker({"--from", folder.file("movie.mp4"), "--out", out, "--quality", quality});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    MovieReader reader(out);
    ASSERT_EQ(reader.error(), "");
    EXPECT_EQ(reader.decodeVideo([](const DecodedFrame&) {}), 2 * kRate);
    const std::uintmax_t size = std::filesystem::file_size(out);
    EXPECT_GT(size, last * 5 / 4) << "no more than a quarter larger than the step below";
    last = size;
  }
}

class IntroMakerOutput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeMovie(movie_, {"--frames", "5"}));
    std::ofstream(out_) << "the intro before";
  }

  Folder folder_;
  std::string movie_ = folder_.file("movie.avi");
  std::string out_ = folder_.file("orvanefi.dat");
};

TEST_F(IntroMakerOutput, AnExistingOneIsReplacedWithOverwriteAlone) {
  const ToolRun refused = RunMovieMaker({"--from", movie_, "--out", out_});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("moviemaker: " + out_ + " exists: --overwrite replaces it"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(Content(out_), "the intro before");

  const ToolRun replaced = RunMovieMaker({"--from", movie_, "--out", out_, "--overwrite"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
  MovieReader reader(out_);
  ASSERT_EQ(reader.error(), "");
  EXPECT_EQ(reader.decodeVideo([](const DecodedFrame&) {}), 5);
  EXPECT_EQ(folder_.entries(), (std::vector<std::string>{"movie.avi", "orvanefi.dat"}));
}

// Runs the movie maker on a terminal, typing `answer`; returns its exit
// status and appends what the terminal showed to `shown`.
int RunOnTerminal(const std::vector<std::string>& arguments, const std::string& answer,
                  std::string& shown) {
  std::vector<std::string> words = {MOVIEMAKER_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "no terminal";
    return -1;
  }
  // Typed ahead: the terminal keeps it until the question reads it.
  EXPECT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  char buffer[4096];
  // The terminal's far end reads as an error once the tool has gone.
  for (ssize_t got; (got = read(terminal, buffer, sizeof(buffer))) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(IntroMakerOutput, OnATerminalTheUserIsAsked) {
  const std::string question = out_ + " exists; replace it? [y/N]";
  std::string shown;
  EXPECT_EQ(RunOnTerminal({"--from", movie_, "--out", out_}, "n\n", shown), 1);
  EXPECT_NE(shown.find(question), std::string::npos) << shown;
  EXPECT_NE(shown.find(out_ + " is left as it was"), std::string::npos) << shown;
  EXPECT_EQ(Content(out_), "the intro before");

  shown.clear();
  EXPECT_EQ(RunOnTerminal({"--from", movie_, "--out", out_}, "y\n", shown), 0);
  EXPECT_NE(shown.find(question), std::string::npos) << shown;
  EXPECT_NE(Content(out_), "the intro before");
  EXPECT_EQ(folder_.entries(), (std::vector<std::string>{"movie.avi", "orvanefi.dat"}));
}

// A disk that fills (here a file size limit) is told as a failure to write
// the file, and leaves nothing.
TEST_F(IntroMakerOutput, AFullDiskIsAFailureToWrite) {
  std::filesystem::remove(out_);
  ASSERT_TRUE(MakeMovie(movie_, {"--seconds", "2"}));
  const std::string command = std::string("trap '' XFSZ; ulimit -f 16; exec ") + MOVIEMAKER_BINARY +
                              " --from " + movie_ + " --out " + out_;
  const ToolRun run = RunProgram({"/bin/sh", "-c", command});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("moviemaker: cannot write " + out_ + ": File too large"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(folder_.entries(), std::vector<std::string>{"movie.avi"});
}

// Mean difference of the green channels of two frames.
double Difference(const DecodedFrame& a, const std::vector<std::uint32_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    sum += std::abs(static_cast<int>((a.pixels[i] >> 8) & 0xFF) -
                    static_cast<int>((b[i] >> 8) & 0xFF));
  }
  return sum / static_cast<double>(a.pixels.size());
}

// Frame `index` of `movie` as ffmpeg gives it with `filter` (empty: none),
// in 0x00RRGGBB.
std::vector<std::uint32_t> FfmpegFrame(const Folder& folder, const std::string& movie,
                                       const std::string& filter, int index) {
  std::vector<std::string> command = {FFMPEG_BINARY, "-nostdin", "-v", "error", "-y", "-i", movie};
  std::string chain = "select=eq(n\\," + std::to_string(index) + ")";
  if (!filter.empty()) {
    chain = filter + "," + chain;
  }
  const std::string raw = folder.file("frame.raw");
  command.insert(command.end(),
                 {"-vf", chain, "-frames:v", "1", "-pix_fmt", "bgr0", "-f", "rawvideo", raw});
  const ToolRun run = RunProgram(command);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string bytes = Content(raw);
  std::vector<std::uint32_t> pixels(bytes.size() / 4);
  std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
  return pixels;
}

// An interlaced MPEG-2 movie of moving pictures, each frame two fields a
// fiftieth of a second apart: its intro's frames are whole pictures, as
// FFmpeg's deinterlacer makes them, not the fields woven together.
TEST(IntroMakerInterlaced, ComesOutWithoutCombing) {
  Folder folder;
  const std::string movie = folder.file("interlaced.mpg");
  const ToolRun made = RunProgram({FFMPEG_BINARY, "-nostdin",
                                   "-v",          "error",
                                   "-f",          "lavfi",
                                   "-i",          "testsrc2=size=640x480:rate=50:duration=1",
                                   "-vf",         "tinterlace=interleave_top,setfield=tff",
                                   "-c:v",        "mpeg2video",
                                   "-flags",      "+ildct+ilme",
                                   "-top",        "1",
                                   "-q:v",        "2",
                                   "-f",          "mpeg",
                                   movie});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const ToolRun run = RunMovieMaker({"--from", movie, "--out", folder.file("intro.dat")});
  ASSERT_EQ(run.exitCode, 0) << run.output;

  constexpr int kCompared = 12;
  const std::vector<std::uint32_t> deinterlaced =
      FfmpegFrame(folder, movie, "bwdif=mode=send_frame:parity=auto:deint=interlaced", kCompared);
  const std::vector<std::uint32_t> woven = FfmpegFrame(folder, movie, "", kCompared);
  MovieReader reader(folder.file("intro.dat"));
  ASSERT_EQ(reader.error(), "");
  int index = 0;
  reader.decodeVideo([&](const DecodedFrame& frame) {
    if (index++ != kCompared) {
      return;
    }
    ASSERT_EQ(frame.pixels.size(), deinterlaced.size());
    ASSERT_EQ(frame.pixels.size(), woven.size());
    const double fromDeinterlaced = Difference(frame, deinterlaced);
    const double fromWoven = Difference(frame, woven);
    EXPECT_LT(fromDeinterlaced, 1.0);
    EXPECT_LT(fromDeinterlaced * 3, fromWoven);
  });
  EXPECT_EQ(index, kRate);
}

}  // namespace
