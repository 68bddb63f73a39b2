// Sums up a timing record of the layer (WINLAYER_TIMING): how late each
// frame reached the screen against its due time (the stream clock then less
// the frame's time), and how far picture and sound were apart as it got
// there (the sound's played position less the frame's time).
//
//   timing_report FILE
//   timing_report --late MS FILE
//
// Prints "name value" lines, times in milliseconds: frames, interval (the
// median step between due times), skipped (the frames the due times pass
// over: a step of n intervals passes over n - 1), step_max (the longest
// step), late_median, late_p99, late_max, drift_min, drift_max (none for a
// silent movie); where the record tells when each frame was handed over to
// the display, how late that was (sent_median, sent_p99, sent_max) and how
// long the display then took to show it (display_median, display_p99,
// display_max). With --late, a line instead for each frame that reached
// the screen more than MS late, telling where its time went: "due late
// queued drawn sent display", its due time in seconds, then in
// milliseconds how late it was, and the stream clock less its due time as
// it was queued, drawn and handed over, and how long the display took ("-"
// where the record does not tell). Records of several runs may be joined
// into one: a step back to an earlier time starts the next run. Exit status
// 1 for a record that cannot be read or has no frame.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kTicksPerMillisecond = 10'000.0;

// A frame's line: "due clock sound", and from newer records "queued drawn
// sent"; a time the record does not tell is "-".
struct Presented {
  long long due = 0;
  long long clock = 0;
  std::optional<long long> sound;
  std::optional<long long> queued;
  std::optional<long long> drawn;
  std::optional<long long> sent;
};

bool ParseTime(const std::string& field, std::optional<long long>& time) {
  if (field == "-") {
    time.reset();
    return true;
  }
  long long value = 0;
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, value);
  time = value;
  return error == std::errc() && stop == end;
}

bool ParseLine(const std::string& line, Presented& frame) {
  std::istringstream fields(line);
  std::string sound;
  if (!(fields >> frame.due >> frame.clock >> sound) || !ParseTime(sound, frame.sound)) {
    return false;
  }
  std::string queued, drawn, sent;
  if (!(fields >> queued)) {
    return true;
  }
  std::string rest;
  return fields >> drawn >> sent && !(fields >> rest) && ParseTime(queued, frame.queued) &&
         ParseTime(drawn, frame.drawn) && ParseTime(sent, frame.sent);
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
      std::fprintf(stderr,
                   "timing_report: %s:%d: not \"due clock sound [queued drawn sent]\": %s\n", path,
                   number, line.c_str());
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

void PrintSpread(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%s_median %.3f\n", name, Percentile(values, 50));
  std::printf("%s_p99 %.3f\n", name, Percentile(values, 99));
  std::printf("%s_max %.3f\n", name, values.back());
}

void Summarize(const std::vector<Presented>& frames) {
  std::vector<double> late;
  std::vector<double> drift;
  std::vector<double> sent;
  std::vector<double> display;
  for (const Presented& frame : frames) {
    late.push_back(Milliseconds(frame.clock - frame.due));
    if (frame.sound) {
      drift.push_back(Milliseconds(*frame.sound - frame.due));
    }
    if (frame.sent) {
      sent.push_back(Milliseconds(*frame.sent - frame.due));
      display.push_back(Milliseconds(frame.clock - *frame.sent));
    }
  }
  std::printf("frames %zu\n", frames.size());
  double interval = MedianStep(frames);
  Steps steps = Skips(frames, interval);
  std::printf("interval %.3f\n", interval);
  std::printf("skipped %ld\n", steps.skipped);
  std::printf("step_max %.3f\n", steps.longest);
  PrintSpread("late", late);
  if (!drift.empty()) {
    auto [low, high] = std::minmax_element(drift.begin(), drift.end());
    std::printf("drift_min %.3f\n", *low);
    std::printf("drift_max %.3f\n", *high);
  }
  if (!sent.empty()) {
    PrintSpread("sent", sent);
    PrintSpread("display", display);
  }
}

void PrintSince(std::optional<long long> time, long long from, const char* after) {
  if (time) {
    std::printf("%.3f%s", Milliseconds(*time - from), after);
  } else {
    std::printf("-%s", after);
  }
}

void ListLate(const std::vector<Presented>& frames, double threshold) {
  for (const Presented& frame : frames) {
    if (Milliseconds(frame.clock - frame.due) <= threshold) {
      continue;
    }
    std::printf("%.3f %.3f ", frame.due / (kTicksPerMillisecond * 1000),
                Milliseconds(frame.clock - frame.due));
    PrintSince(frame.queued, frame.due, " ");
    PrintSince(frame.drawn, frame.due, " ");
    PrintSince(frame.sent, frame.due, " ");
    PrintSince(frame.sent ? std::optional(frame.clock) : std::nullopt, frame.sent.value_or(0),
               "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = argc == 4 && std::string(argv[1]) == "--late";
  if (argc != 2 && !listing) {
    std::fprintf(stderr, "usage: timing_report [--late MS] FILE\n");
    return 1;
  }
  double threshold = 0;
  if (listing) {
    std::string text = argv[2];
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, threshold);
    if (error != std::errc() || stop != end) {
      std::fprintf(stderr, "timing_report: --late takes milliseconds, not %s\n", argv[2]);
      return 1;
    }
  }
  const char* path = argv[argc - 1];
  std::vector<Presented> frames;
  if (!Read(path, frames)) {
    return 1;
  }
  if (frames.empty()) {
    std::fprintf(stderr, "timing_report: %s has no frame\n", path);
    return 1;
  }
  if (listing) {
    ListLate(frames, threshold);
  } else {
    Summarize(frames);
  }
  return 0;
}
