// How much before a frame's time the stream's sample hands it over: what
// showing a frame costs the program, learnt as the stream plays, so that the
// frame is on the screen at its time rather than that much after it.
//
// The cost runs from the time the update meant to return a frame to the
// program asking for the next one: it wakes the update (the scheduler's
// delay) and puts the frame on the screen in between. The median of the
// recent frames' costs is taken, so that frames reach the screen as often a
// little before their time as a little after it, and never earlier than
// their time by more than the jitter of that cost; a gap longer than half a
// frame interval is the program doing something else and is not learnt
// from.
//
// A display that shows a frame some time after the present has handed it
// over adds that time (its lag) to the lead; what of the cost the program
// spent waiting for the display is in the lag already, and is taken out.
#pragma once

#include <algorithm>
#include <array>

#include "clock/time_source.h"

namespace winlayer::media {

// The display's share, as the device tells it (video::DisplayTimes).
struct DisplayShare {
  clock::Ticks lag = 0;
  clock::Ticks waited = 0;  // in all, so far
};

class PresentLead {
 public:
  explicit PresentLead(clock::Ticks interval) : longest_(interval / 2) {}

  // An update returned a frame at now, overslept after the time it waited
  // for (0 when the frame came after that time: no wake-up to learn).
  void returned(clock::Ticks now, clock::Ticks overslept, const DisplayShare& display = {}) {
    returned_ = true;
    returnedAt_ = now;
    overslept_ = std::max<clock::Ticks>(overslept, 0);
    waitedBefore_ = display.waited;
  }

  // The program asks for the next frame at now.
  void asked(clock::Ticks now, const DisplayShare& display = {}) {
    lag_ = std::max<clock::Ticks>(display.lag, 0);
    if (!returned_) {
      return;
    }
    clock::Ticks cost = now - returnedAt_ + overslept_ - (display.waited - waitedBefore_);
    returned_ = false;
    if (cost < 0 || cost > longest_) {
      return;
    }
    recent_[next_] = cost;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
    std::array<clock::Ticks, kKept> sorted = recent_;
    auto middle = sorted.begin() + (count_ - 1) / 2;
    std::nth_element(sorted.begin(), middle, sorted.begin() + count_);
    lead_ = *middle;
  }

  clock::Ticks lead() const { return lead_ + lag_; }

 private:
  static constexpr int kKept = 16;

  const clock::Ticks longest_;
  // Whether a frame was returned since the last ask, and when.
  bool returned_ = false;
  clock::Ticks returnedAt_ = 0;
  clock::Ticks overslept_ = 0;
  clock::Ticks waitedBefore_ = 0;
  clock::Ticks lag_ = 0;
  std::array<clock::Ticks, kKept> recent_{};
  int next_ = 0;
  int count_ = 0;
  clock::Ticks lead_ = 0;
};

}  // namespace winlayer::media
