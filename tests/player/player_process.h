// The built player run as a child process on the headless devices, in the
// working directory, with what its run cost.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "playback_fixture.h"

struct PlayerRun {
  // Nothing when it did not exit by itself: a signal ended it, or it was
  // killed at the timeout (each a test failure of its own).
  std::optional<int> exitCode;
  long peakKilobytes = 0;
  std::chrono::milliseconds took{0};
};

// The settings are added to the environment, which keeps none of ours.
PlayerRun RunPlayer(const std::map<std::string, std::string>& settings,
                    std::chrono::seconds timeout = std::chrono::seconds(60));

std::vector<TracedLine> ReadTrace(const std::string& path);
