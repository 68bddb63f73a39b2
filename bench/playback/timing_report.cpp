// Sums up a timing record of the layer (WINLAYER_TIMING): how late each
// frame reached the screen against its due time (the stream clock then less
// the frame's time), and how far picture and sound were apart as it got
// there (the sound's played position less the frame's time).
//
//   timing_report FILE
//
// Prints "name value" lines, times in milliseconds: frames, interval (the
// median step between due times), skipped (the frames the due times pass
// over: a step of n intervals passes over n - 1), step_max (the longest
// step), late_median, late_p99, late_max, drift_min, drift_max (none for a
// silent movie). Records of several runs may be joined into one: a step
// back to an earlier time starts the next run. Exit status 1 for a record
// that cannot be read or has no frame.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kTicksPerMillisecond = 10'000.0;

struct Presented {
  long long due = 0;
  long long clock = 0;
  bool hasSound = false;
  long long sound = 0;
};

bool ParseLine(const std::string& line, Presented& frame) {
  std::istringstream fields(line);
  std::string sound;
  if (!(fields >> frame.due >> frame.clock >> sound)) {
    return false;
  }
  frame.hasSound = sound != "-";
  if (!frame.hasSound) {
    return true;
  }
  const char* end = sound.data() + sound.size();
  auto [stop, error] = std::from_chars(sound.data(), end, frame.sound);
  return error == std::errc() && stop == end;
}

bool Read(const char* path, std::vector<Presented>& frames) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "timing_report: cannot read %s\n", path);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    Presented frame;
    if (!ParseLine(line, frame)) {
      std::fprintf(stderr, "timing_report: %s:%d: not \"due clock sound\": %s\n", path, number,
                   line.c_str());
      return false;
    }
    frames.push_back(frame);
  }
  return true;
}

// The nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double percent) {
  std::size_t rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * sorted.size()));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double Milliseconds(long long ticks) { return ticks / kTicksPerMillisecond; }

double MedianStep(const std::vector<Presented>& frames) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].due > frames[i - 1].due) {
      steps.push_back(Milliseconds(frames[i].due - frames[i - 1].due));
    }
  }
  if (steps.empty()) {
    return 0;
  }
  std::sort(steps.begin(), steps.end());
  return Percentile(steps, 50);
}

struct Steps {
  long skipped = 0;
  double longest = 0;
};

Steps Skips(const std::vector<Presented>& frames, double interval) {
  Steps steps;
  for (std::size_t i = 1; i < frames.size() && interval > 0; ++i) {
    double step = Milliseconds(frames[i].due - frames[i - 1].due);
    if (step <= 0) {
      continue;
    }
    steps.longest = std::max(steps.longest, step);
    steps.skipped += std::lround(step / interval) - 1;
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: timing_report FILE\n");
    return 1;
  }
  std::vector<Presented> frames;
  if (!Read(argv[1], frames)) {
    return 1;
  }
  if (frames.empty()) {
    std::fprintf(stderr, "timing_report: %s has no frame\n", argv[1]);
    return 1;
  }
  std::vector<double> late;
  std::vector<double> drift;
  for (const Presented& frame : frames) {
    late.push_back(Milliseconds(frame.clock - frame.due));
    if (frame.hasSound) {
      drift.push_back(Milliseconds(frame.sound - frame.due));
    }
  }
  std::sort(late.begin(), late.end());
  std::printf("frames %zu\n", frames.size());
  double interval = MedianStep(frames);
  Steps steps = Skips(frames, interval);
  std::printf("interval %.3f\n", interval);
  std::printf("skipped %ld\n", steps.skipped);
  std::printf("step_max %.3f\n", steps.longest);
  std::printf("late_median %.3f\n", Percentile(late, 50));
  std::printf("late_p99 %.3f\n", Percentile(late, 99));
  std::printf("late_max %.3f\n", late.back());
  if (!drift.empty()) {
    auto [low, high] = std::minmax_element(drift.begin(), drift.end());
    std::printf("drift_min %.3f\n", *low);
    std::printf("drift_max %.3f\n", *high);
  }
  return 0;
}
