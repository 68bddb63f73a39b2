// Runs the player's code in this process on a fresh headless layer, with
// the trace captured, in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player_state.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("orvanefi-" + std::to_string(getpid()) + "-" + CurrentTestName());
    std::filesystem::create_directories(folder_);
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);

    winlayer::UseHeadlessDevice();
    winlayer::ResetUserServices();
    winlayer::ClearFaults();
    winlayer::ResetComRuntime();
    player = PlayerState{};
    winlayer::SetTraceCapture(true);
    winlayer::ClearCapturedTrace();
  }

  void TearDown() override {
    // Whatever a test left held goes, so that no test sees another's objects.
    ShutdownPlayer();
    winlayer::SetTraceCapture(false);
    winlayer::ClearFaults();
    winlayer::ResetUserServices();
    std::filesystem::current_path(previousFolder_);
    std::filesystem::remove_all(folder_);
  }

  // The names of the platform calls traced since the last Forget(), a
  // folded run of identical lines counted as the calls it stands for.
  static std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const std::string& line : winlayer::CapturedTrace()) {
      int repeats = 1;
      std::size_t fold = line.rfind(" [x");
      if (fold != std::string::npos) {
        repeats = std::atoi(line.c_str() + fold + 3);
      }
      names.insert(names.end(), repeats, line.substr(0, line.find('(')));
    }
    return names;
  }

  static std::vector<std::string> Trace() { return winlayer::CapturedTrace(); }
  static void Forget() { winlayer::ClearCapturedTrace(); }

  // Writes a movie of the movie maker's test pattern into this folder.
  static void MakeMovie(const std::string& options, const std::string& name = "orvanefi.dat") {
#ifdef MOVIEMAKER_BINARY
    std::string command = std::string(MOVIEMAKER_BINARY) + " --out " + name + " " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
#else
    (void)options;
    (void)name;
    GTEST_SKIP() << "the movie maker is not built";
#endif
  }

 private:
  static std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') {
        c = '-';
      }
    }
    return name;
  }

  std::filesystem::path folder_;
  std::filesystem::path previousFolder_;
};
