// The timing record as the benchmarks read it: one line per frame that
// reached the screen, "due clock sound queued drawn sent" in 100 ns ticks.
// On the virtual clock every frame is drawn and shown exactly when due,
// having been queued before, and the sound, which is the stream's clock, is
// there too; the headless device does not wait for a display, so it tells
// no hand-over. On the real clock, with many players at
// once, a frame goes unseen only when the machine took its chance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "movie_maker.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 12;
constexpr long long kTicksPerFrame = 400'000;  // 25 frames a second
constexpr auto kTimeout = std::chrono::seconds(60);

struct Line {
  long long due = 0;
  long long clock = 0;
  std::string sound;
  long long queued = 0;
  long long drawn = 0;
  std::string sent;
};

bool Parse(const std::string& text, Line& line) {
  std::istringstream fields(text);
  return static_cast<bool>(fields >> line.due >> line.clock >> line.sound >> line.queued >>
                           line.drawn >> line.sent);
}

class TimingRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("orvanefi-timing-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void makeMovie(const std::string& audio) {
    std::string error;
    ASSERT_TRUE(MakeMovie((folder_ / "orvanefi.dat").string(),
                          {"--size", "64x48", "--frames", std::to_string(kFrames), "--video",
                           "mpeg4", "--audio", audio, "--format", "avi"},
                          &error))
        << error;
  }

  // Plays the movie to its end with the record going to `record`; the exit
  // code, -1 if the player had to be killed.
  int play(const std::string& record) { return wait(*start(record, "virtual", "player.log")); }

  // Starts the player on the headless devices and this clock, its standard
  // error into the folder's file log. Its window's endpoint is in a runtime
  // directory of its own in the folder: other programs looking for an intro
  // (a benchmark's probe, a remote control, a player beside it) do not find
  // it.
  std::unique_ptr<support::ChildProcess> start(const std::string& record, const std::string& clock,
                                               const std::string& log) {
    fs::path runtime = folder_ / ("runtime-" + log);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    auto child = std::make_unique<support::ChildProcess>(support::ChildSetup{
        .command = {ORVANEFI_BINARY},
        .directory = folder_.string(),
        .environment = {"WINLAYER_VIDEO=headless", "WINLAYER_AUDIO=null", "WINLAYER_CLOCK=" + clock,
                        "WINLAYER_TIMING=" + record, "XDG_RUNTIME_DIR=" + runtime.string()},
        .withoutInherited = {"WINLAYER_"},
        .errorFile = (folder_ / log).string()});
    if (!child->error().empty()) {
      ADD_FAILURE() << child->error();
    }
    return child;
  }

  // The player's exit code, -1 if it had to be killed (or never started).
  static int wait(support::ChildProcess& child) {
    const support::ChildEnd end = child.wait(kTimeout);
    if (end.timedOut) {
      ADD_FAILURE() << "the player did not end within " << kTimeout.count() << " s";
    }
    return end.exitCode.value_or(-1);
  }

  std::string errors(const std::string& log = "player.log") const {
    std::ifstream file(folder_ / log);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

// The lines after the header, which must be the first.
std::vector<Line> ReadRecord(const fs::path& path) {
  std::ifstream file(path);
  std::string header;
  EXPECT_TRUE(std::getline(file, header));
  EXPECT_EQ(header, "# due clock sound queued drawn sent");
  std::vector<Line> lines;
  for (std::string text; std::getline(file, text);) {
    Line line;
    EXPECT_TRUE(Parse(text, line)) << text;
    lines.push_back(line);
  }
  return lines;
}

TEST_F(TimingRecordTest, EveryFrameOnScreenWhenDueWithTheSoundThere) {
  makeMovie("pcm");
  ASSERT_EQ(play((folder_ / "timing").string()), 0) << errors();
  std::vector<Line> lines = ReadRecord(folder_ / "timing");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFrames));
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(lines[frame].due, frame * kTicksPerFrame);
    EXPECT_EQ(lines[frame].clock, lines[frame].due);
    EXPECT_EQ(lines[frame].sound, std::to_string(lines[frame].due));
    EXPECT_LE(lines[frame].queued, lines[frame].due);
    EXPECT_EQ(lines[frame].drawn, lines[frame].due);
    EXPECT_EQ(lines[frame].sent, "-");
  }
}

TEST_F(TimingRecordTest, SilentMovieHasNoSoundPosition) {
  makeMovie("none");
  ASSERT_EQ(play((folder_ / "timing").string()), 0) << errors();
  std::vector<Line> lines = ReadRecord(folder_ / "timing");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFrames));
  for (const Line& line : lines) {
    EXPECT_EQ(line.sound, "-");
  }
}

// The movie still plays to its end; the record's loss is said once, whether
// it cannot be made or its lines cannot be written (a full disk).
TEST_F(TimingRecordTest, UnwritableRecordIsReportedAndPlaybackGoesOn) {
  makeMovie("pcm");
  for (const std::string& record :
       {(folder_ / "no such folder" / "timing").string(), std::string("/dev/full")}) {
    ASSERT_EQ(play(record), 0) << errors();
    std::string said = errors();
    std::size_t first = said.find("cannot write the timing record");
    ASSERT_NE(first, std::string::npos) << record << ": " << said;
    EXPECT_EQ(said.find("cannot write the timing record", first + 1), std::string::npos)
        << record << ": " << said;
  }
}

// A frame the stream passed over, as its comment line in the record tells.
struct PassedOver {
  long long due = 0;
  long long successor = 0;
  long long asked = 0;
  long long queued = 0;
  long long clock = 0;
  long long at = 0;  // the monotonic clock, in ticks
};

struct RealRun {
  std::vector<Line> shown;
  std::vector<PassedOver> passed;
};

RealRun ReadRealRun(const fs::path& path) {
  std::ifstream file(path);
  RealRun run;
  for (std::string text; std::getline(file, text);) {
    PassedOver frame;
    if (std::sscanf(text.c_str(),
                    "# passed over %lld: successor %lld, asked %lld, queued %lld, clock %lld, "
                    "at %lld",
                    &frame.due, &frame.successor, &frame.asked, &frame.queued, &frame.clock,
                    &frame.at) == 6) {
      run.passed.push_back(frame);
    } else if (text.empty() || text[0] != '#') {
      Line line;
      EXPECT_TRUE(Parse(text, line)) << text;
      run.shown.push_back(line);
    }
  }
  return run;
}

long long MonotonicTicks() {
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long the machine holds a thread up: a thread of the test's own
// sleeps a millisecond at a time and notes how much later than that it
// runs again.
class StallProbe {
 public:
  StallProbe() : thread_([this] { watch(); }) {}
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }

  // The longest stall seen between the two monotonic times.
  long long longestBetween(long long from, long long to) {
    std::lock_guard lock(mutex_);
    long long longest = 0;
    for (const Stall& stall : stalls_) {
      if (stall.end >= from && stall.end - stall.length <= to) {
        longest = std::max(longest, stall.length);
      }
    }
    return longest;
  }

 private:
  static constexpr long long kSleep = 10'000;  // 1 ms
  struct Stall {
    long long end;
    long long length;
  };

  void watch() {
    while (!stop_) {
      long long before = MonotonicTicks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      long long after = MonotonicTicks();
      std::lock_guard lock(mutex_);
      stalls_.push_back({after, after - before - kSleep});
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Stall> stalls_;
  std::thread thread_;
};

// Twenty plays of a 10 s movie at once on the real clock. Each frame of each
// reaches the screen in its order, but for frames whose chance the machine
// took: the player asked for a frame only after the frame's successor was
// due, or the frame was decoded only then (their threads held up), or
// threads were seen held up as long as the frame had at the time. Nothing
// is lost on the way, no frame is passed over before its successor is due,
// and the clock never runs back.
TEST_F(TimingRecordTest, RealClockShowsEveryFrameTheMachineLetsIt) {
  constexpr int kRuns = 20;
  constexpr int kMovieFrames = 250;
  constexpr long long kInterval = 400'000;
  std::string error;
  ASSERT_TRUE(MakeMovie((folder_ / "orvanefi.dat").string(),
                        {"--size", "320x240", "--seconds", "10", "--video", "mpeg4", "--audio",
                         "pcm", "--format", "avi"},
                        &error))
      << error;
  StallProbe probe;
  std::vector<std::unique_ptr<support::ChildProcess>> players;
  for (int run = 0; run < kRuns; ++run) {
    std::string name = std::to_string(run);
    players.push_back(start((folder_ / ("timing" + name)).string(), "real", "log" + name));
  }
  for (int run = 0; run < kRuns; ++run) {
    std::string name = std::to_string(run);
    SCOPED_TRACE("run " + name);
    ASSERT_EQ(wait(*players[run]), 0) << errors("log" + name);
    RealRun record = ReadRealRun(folder_ / ("timing" + name));
    std::size_t shown = 0;
    std::size_t passed = 0;
    long long clock = 0;
    for (int frame = 0; frame < kMovieFrames; ++frame) {
      long long due = frame * kInterval;
      SCOPED_TRACE("frame " + std::to_string(frame));
      if (shown < record.shown.size() && record.shown[shown].due == due) {
        EXPECT_GE(record.shown[shown].clock, clock) << "the clock ran back";
        clock = record.shown[shown].clock;
        ++shown;
        continue;
      }
      ASSERT_LT(passed, record.passed.size()) << "neither shown nor passed over";
      const PassedOver& over = record.passed[passed++];
      ASSERT_EQ(over.due, due);
      EXPECT_EQ(over.successor, due + kInterval);
      EXPECT_GE(over.clock, over.successor) << "passed over before its successor was due";
      long long chanceFrom = std::max(over.asked, over.queued);
      if (chanceFrom < over.successor) {
        long long chance = over.successor - chanceFrom;
        EXPECT_GE(probe.longestBetween(over.at - (over.clock - chanceFrom), over.at), chance)
            << "passed over with " << chance / 10 << " us to be shown in, asked at " << over.asked
            << ", queued at " << over.queued << ", and no thread held up as long";
      }
    }
    EXPECT_EQ(shown, record.shown.size()) << "frames shown out of order";
    EXPECT_EQ(passed, record.passed.size());
    if (passed > 0) {
      std::printf("run %d: %zu frames passed over\n", run, passed);
    }
  }
}

}  // namespace
