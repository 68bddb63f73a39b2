// The sound as a sound server's speaker gets it, from a server the test
// starts itself (a null sink, its monitor recorded): each beep heard with
// its flash, and the picture going on at the movie's pace when the server
// goes away mid-play.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>

#include "child_process.h"
#include "sound_server_fixture.h"

namespace {

// How far a beep may be from its flash.
constexpr double kMeanOffset = 0.003;
constexpr double kEachOffset = 0.008;
constexpr double kFirstOffset = 0.007;

// PipeWire's run is in the benchmark, not here: there the recorder's dates
// move from one recording to the next by up to a cycle of the server
// (two recorders of one monitor differ by -4..+6 ms, on PulseAudio by
// 0.1 ms), as its pulse server's account of the monitor is as of its last
// cycle.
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

// The lines a process adds to a file, each with the moment it was seen.
class LineWatcher {
 public:
  explicit LineWatcher(std::string path) : path_(std::move(path)) {}
  ~LineWatcher() {
    if (file_ >= 0) {
      close(file_);
    }
  }

  // Reads what has been added since the last look; true when there was a
  // line.
  bool look() {
    if (file_ < 0 && (file_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
      return false;
    }
    double now = MonotonicSeconds();
    char buffer[4096];
    for (ssize_t got; (got = read(file_, buffer, sizeof(buffer))) > 0;) {
      partial_.append(buffer, static_cast<std::size_t>(got));
    }
    bool added = false;
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      // The record's comments: its heading, and the frames passed over.
      if (line[0] == '#') {
        comments.push_back(line);
        continue;
      }
      lines.push_back({line, now});
      added = true;
    }
    return added;
  }

  struct Line {
    std::string text;
    double seen;
  };
  std::vector<Line> lines;
  std::vector<std::string> comments;

 private:
  std::string path_;
  int file_ = -1;
  std::string partial_;
};

// The player itself, as a user starts it: the SDL device on an X server of
// the test's own, its sound on the test's server, which is killed once the
// frame at 4 s is on the screen. Every frame is still shown; from the last
// second before the kill to the last second of the movie, the frames reach
// the screen as far apart as their times say (each second's earliest,
// which a frame shown late on a busy machine does not move, against its
// time); the loss is said in one line, and the player ends with 0.
TEST_P(SoundServerTest, ThePlayerPlaysOnToItsEndWhenTheServerGoesAway) {
  std::filesystem::path folder = Movies().path() / (std::string("gone-") + GetParam().name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::copy_file(FlashMovie(10), folder / "orvanefi.dat",
                             std::filesystem::copy_options::overwrite_existing);
  support::ChildProcess display({.command = {"Xvfb", "-displayfd", "1", "-screen", "0",
                                             "640x480x24", "-nolisten", "tcp", "-noreset"},
                                 .pipeOutput = true,
                                 .errorFile = (folder / "xvfb.log").string()});
  ASSERT_EQ(display.error(), "");
  std::optional<std::string> number = display.line(std::chrono::seconds(30));
  ASSERT_TRUE(number) << "Xvfb did not start";
  std::string timing = (folder / "timing").string();
  std::string errors = (folder / "errors").string();
  // A sanitized build's leak checker tells the suppressions it used as the
  // process ends: no line of the player's.
  const char* leakOptions = std::getenv("LSAN_OPTIONS");
  std::string quietLeaks =
      std::string(leakOptions != nullptr ? leakOptions : "") + ":print_suppressions=0";
  support::ChildProcess player(
      {.command = {ORVANEFI_BINARY},
       .directory = folder.string(),
       .environment = {"DISPLAY=:" + *number, "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                       "PULSE_SERVER=" + server.address(), "WINLAYER_VIDEO=sdl",
                       "WINLAYER_CLOCK=real", "WINLAYER_TIMING=" + timing,
                       "LSAN_OPTIONS=" + quietLeaks},
       .withoutInherited = {"WINLAYER_", "SDL_"},
       .errorFile = errors});
  ASSERT_EQ(player.error(), "");
  LineWatcher record(timing);
  std::optional<std::size_t> killedAt;  // the line of the frame the kill came after
  while (player.running()) {
    if (record.look() && !killedAt && std::stoll(record.lines.back().text) >= 4 * kSecond) {
      server.kill();
      killedAt = record.lines.size() - 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  support::ChildEnd end = player.wait();
  record.look();
  std::ifstream errorFile(errors);
  std::string said((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());

  EXPECT_EQ(end.exitCode, std::optional<int>(0));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("sound server went away"), std::string::npos) << said;
  ASSERT_TRUE(killedAt) << "no frame of 4 s was shown";
  ASSERT_EQ(record.lines.size(), 250u) << "not every frame was shown";
  EXPECT_EQ(record.comments.size(), 1u) << "frames were passed over";
  for (std::size_t i = 0; i < record.lines.size(); ++i) {
    EXPECT_EQ(std::stoll(record.lines[i].text), static_cast<STREAM_TIME>(i) * kSecond / 25)
        << "line " << i;
  }
  // How far behind its time the earliest frame of a span was seen.
  auto earliest = [&](STREAM_TIME from, STREAM_TIME to) {
    double least = 1e9;
    for (const LineWatcher::Line& line : record.lines) {
      STREAM_TIME due = std::stoll(line.text);
      if (due >= from && due < to) {
        least = std::min(least, line.seen - static_cast<double>(due) / kSecond);
      }
    }
    return least;
  };
  STREAM_TIME killed = std::stoll(record.lines[*killedAt].text);
  EXPECT_NEAR(earliest(9 * kSecond, 10 * kSecond), earliest(killed - kSecond, killed + 1), 0.03);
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
