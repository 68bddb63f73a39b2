/*
 * Keeps one line on standard error up to date while work runs, rewriting it in place and wiping it
 * when the object goes.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

// Shorter work goes without a line; a shown one changes at this pace.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kPace = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(const std::string& name, double total)
    : name_(name), total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
  }
}

void Progress::update(double done) {
  const Clock::time_point now = Clock::now();
  // The shown_ test comes first because lastShown_ holds no real time until a line has been
  // printed.
  if (!terminal_ || now - started_ < kQuietStart || (shown_ && now - lastShown_ < kPace)) {
    return;
  }
  if (total_ > 0) {
    // Only the percentage is capped: 12 s done of 10 still prints 12.0, beside 100 %.
    std::fprintf(stderr, "\r%s: %.1f of %.1f s (%d %%)\033[K", name_.c_str(), done, total_,
                 static_cast<int>(100 * std::min(done, total_) / total_));
  } else {
    std::fprintf(stderr, "\r%s: %.1f s\033[K", name_.c_str(), done);
  }
  std::fflush(stderr);
  shown_ = true;
  lastShown_ = now;
}
