// A progress line on a terminal, for the movies that take a while.
#pragma once

#include <chrono>
#include <string>

class Progress {
 public:
  // `total`: the movie's length in seconds (0 when not known).
  Progress(const std::string& name, double total);
  ~Progress();

  // `done` seconds of the movie are made.
  void update(double done);

 private:
  using Clock = std::chrono::steady_clock;

  std::string name_;
  double total_;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point lastShown_;
};
