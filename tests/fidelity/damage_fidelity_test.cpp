// Lightly damaged movies play as FFmpeg plays them: the built player, run on
// the headless devices and the virtual clock, shows most of the pictures
// FFmpeg decodes from the same file, shows no box and exits 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ffmpeg_reference.h"
#include "movie_maker.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Real time, measured on the steady clock, although the player itself runs on the virtual one.
constexpr auto kTimeout = std::chrono::seconds(60);
// Of 50 pictures FFmpeg decodes, at least 40 must be shown.
constexpr double kShownShare = 0.8;

enum class Where { AfterTheFirstPicture, InTheFirstPicture };

// The name serves both as the test's name and as part of its folder's name; flips is how many
// times FlipBits picks a bit.
struct DamageRow {
  const char* name;
  const char* options;
  Where where;
  int flips;
};

// A file that cannot be opened reads as an empty string, so a missing timing record counts as no
// frames.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Flips bits at places a fixed sequence picks within [from, to).
void FlipBits(std::string& bytes, std::int64_t from, std::int64_t to, int flips) {
  // The start is fixed, so every run damages a movie alike. It must not be zero: the shifts and
  // exclusive ors below would then yield zero for ever.
  std::uint32_t state = 2463534242u;
  for (int i = 0; i < flips; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder keeps the place inside the range, which must not be empty: to equal to from
    // would divide by zero.
    std::int64_t at =
        from + static_cast<std::int64_t>(state % static_cast<std::uint32_t>(to - from));
    // The top three bits of state, 0 to 7, choose the bit: a state of 0xA0000000 gives 5 and so
    // the mask 0x20.
    bytes[static_cast<std::size_t>(at)] ^= static_cast<char>(1 << (state >> 29));
  }
}

class DamageFidelityTest : public ::testing::TestWithParam<DamageRow> {
 protected:
  void SetUp() override {
    // The process id and the row's name keep test processes running side by side out of each
    // other's files.
    folder_ = fs::temp_directory_path() /
              ("orvanefi-damage-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Makes the row's movie and damages it as orvanefi.dat.
  void MakeDamagedMovie() {
    const DamageRow& row = GetParam();
    fs::path intact = folder_ / "intact.dat";
    std::vector<std::string> options;
    std::istringstream words(row.options);
    for (std::string word; words >> word;) {
      options.push_back(word);
    }
    std::string error;
    ASSERT_TRUE(MakeMovie(intact.string(), options, &error)) << error;
    std::vector<PacketPlace> packets = FfmpegVideoPackets(intact.string());
    ASSERT_GE(packets.size(), 2u);
    std::string bytes = Slurp(intact);
    // Within the video's packets only: damage to the container's own index
    // is another matter.
    const PacketPlace& first = packets.front();
    const PacketPlace& last = packets.back();
    if (row.where == Where::InTheFirstPicture) {
      // Spares the first quarter of the packet. One of 4000 bytes at position 1000 is damaged from
      // 2000 up to 4999.
      FlipBits(bytes, first.position + first.size / 4, first.position + first.size, row.flips);
    } else {
      // Starts where the first packet ends, so the opening picture stays whole, and runs to the
      // end of the last one, across whatever the container lays between them.
      FlipBits(bytes, first.position + first.size, last.position + last.size, row.flips);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // FFmpeg or the player reads it.
    std::ofstream(folder_ / "orvanefi.dat", std::ios::binary) << bytes;
  }

  // Runs the player in the folder; its exit code, -1 when it had to be
  // killed.
  int Play() {
    std::vector<std::string> variables = {"WINLAYER_VIDEO=headless", "WINLAYER_AUDIO=null",
                                          "WINLAYER_CLOCK=virtual",
                                          "WINLAYER_TIMING=" + (folder_ / "timing.txt").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // True for names that do not begin with WINLAYER_. Inherited settings of that kind are left
      // out, so that they cannot compete with the ones above.
      if (std::string(*entry).rfind("WINLAYER_", 0) != 0) {
        variables.push_back(*entry);
      }
    }
    std::vector<char*> envp;
    // The pointers lead into the strings of variables, which must therefore neither grow nor go
    // away before posix_spawn has returned.
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = ORVANEFI_BINARY;
    char* argv[] = {program.data(), nullptr};
    std::string log = (folder_ / "player.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes folder. The player looks for orvanefi.dat in its working directory,
    // so this is how it finds the damaged movie.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    // Failure comes back as a nonzero error number, and there is then no child to wait for.
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs, which leaves room to check the
    // deadline between naps.
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        // Collects the killed child, so that it does not linger as a zombie.
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A player ended by a signal has no exit code; -1 makes a crash fail the test's comparison
    // with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The frames the player showed: the timing record's lines but its heading.
  int FramesShown() {
    std::istringstream lines(Slurp(folder_ / "timing.txt"));
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
      frames += !line.empty() && line[0] != '#';
    }
    return frames;
  }

  fs::path folder_;
};

TEST_P(DamageFidelityTest, PlaysAsFfmpegDoesWithoutABox) {
  ASSERT_NO_FATAL_FAILURE(MakeDamagedMovie());
  // Counted on the damaged file, not the intact one, so pictures FFmpeg loses too are not asked of
  // the player.
  int decoded = FfmpegPictureCount((folder_ / "orvanefi.dat").string());
  ASSERT_GT(decoded, 0) << "FFmpeg decodes nothing of it";
  EXPECT_EQ(Play(), 0);
  // The child's error stream, where a box shown on the headless devices is looked for by its text.
  std::string said = Slurp(folder_ / "player.log");
  EXPECT_EQ(said.find("message box"), std::string::npos) << said;
  EXPECT_GE(FramesShown(), kShownShare * decoded) << "of " << decoded;
}

INSTANTIATE_TEST_SUITE_P(
    Movies, DamageFidelityTest,
    ::testing::Values(
        DamageRow{"AviMpeg4", "--format avi --video mpeg4 --audio pcm --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"Mp4H264", "--format mp4 --video h264 --audio aac --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"MpegMpeg1",
                  "--format mpeg --video mpeg1video --audio mp2 --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"AviMjpegFirstPicture",
                  "--format avi --video mjpeg --audio pcm --size 320x240 --seconds 2",
                  Where::InTheFirstPicture, 8},
        DamageRow{"Mp4H264FirstPicture",
                  "--format mp4 --video h264 --audio aac --size 320x240 --seconds 2",
                  Where::InTheFirstPicture, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
