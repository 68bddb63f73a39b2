// The timing record as the benchmarks read it: one line per frame that
// reached the screen, "due clock sound" in 100 ns ticks. On the virtual
// clock every frame is shown exactly when due, and the sound, which is the
// stream's clock, is there too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_maker.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 12;
constexpr long long kTicksPerFrame = 400'000;  // 25 frames a second
constexpr auto kTimeout = std::chrono::seconds(60);

struct Line {
  long long due = 0;
  long long clock = 0;
  std::string sound;
};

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
  int play(const std::string& record) {
    std::vector<std::string> variables = {"WINLAYER_VIDEO=headless", "WINLAYER_AUDIO=null",
                                          "WINLAYER_CLOCK=virtual", "WINLAYER_TIMING=" + record};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("WINLAYER_", 0) != 0) {
        variables.push_back(*entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = ORVANEFI_BINARY;
    char* argv[] = {program.data(), nullptr};
    std::string log = (folder_ / "player.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return -1;
    }
    return wait(child);
  }

  std::string errors() const {
    std::ifstream file(folder_ / "player.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  fs::path folder_;

 private:
  static int wait(pid_t child) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the player did not end within " << kTimeout.count() << " s";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The lines after the header, which must be the first.
std::vector<Line> ReadRecord(const fs::path& path) {
  std::ifstream file(path);
  std::string header;
  EXPECT_TRUE(std::getline(file, header));
  EXPECT_EQ(header, "# due clock sound");
  std::vector<Line> lines;
  for (std::string text; std::getline(file, text);) {
    std::istringstream fields(text);
    Line line;
    EXPECT_TRUE(fields >> line.due >> line.clock >> line.sound) << text;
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

// The movie still plays to its end; the record's loss is said once.
TEST_F(TimingRecordTest, UnwritableRecordIsReportedAndPlaybackGoesOn) {
  makeMovie("pcm");
  ASSERT_EQ(play((folder_ / "no such folder" / "timing").string()), 0) << errors();
  std::string said = errors();
  std::size_t first = said.find("cannot write the timing record");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("cannot write the timing record", first + 1), std::string::npos) << said;
}

}  // namespace
