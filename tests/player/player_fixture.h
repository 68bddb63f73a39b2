// Runs the player's code in this process on a fresh headless layer, with
// the trace captured, in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display.h"
#include "layer_session.h"
#include "player_state.h"
#include "window.h"
#include "winlayer/com.h"
#include "winlayer/stream.h"
#include "winlayer/devices.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

// Display setup's calls when every step succeeds, in order.
inline const std::vector<std::string> kDisplaySetupCalls = {
    "CoInitialize",
    "CoCreateInstance",
    "GetDesktopWindow",
    "IDirectDrawFactory::CreateDirectDraw",
    "IDirectDraw::QueryInterface",
    "IDirectDraw::SetDisplayMode",
    "IDirectDraw3::CreateSurface",
    "IDirectDrawSurface::GetSurfaceDesc",
    "IDirectDraw3::CreateSurface",
    "IDirectDraw3::CreateClipper",
    "IDirectDrawSurface::SetClipper",
    "IDirectDrawClipper::SetHWnd",
};

// WinMain's calls before its message loop, in order.
inline std::vector<std::string> StartUpCalls() {
  std::vector<std::string> calls = {"GetStockObject", "LoadCursorA", "RegisterClassA",
                                    "CreateWindowExA"};
  calls.insert(calls.end(), kDisplaySetupCalls.begin(), kDisplaySetupCalls.end());
  calls.insert(calls.end(), {"ShowWindow", "UpdateWindow", "PostMessageA"});
  return calls;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("orvanefi-" + std::to_string(getpid()) + "-" + CurrentTestName());
    std::filesystem::create_directories(folder_);
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    player = PlayerState{};
  }

  void TearDown() override {
    // Whatever a test left held goes, so that no test sees another's objects.
    ShutdownPlayer();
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

  support::LayerSession layer_{
      support::LayerSetup{.virtualClock = true, .silent = true, .captureTrace = true}};
  std::filesystem::path folder_;
  std::filesystem::path previousFolder_;
};
