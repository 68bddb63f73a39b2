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
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "clock/time_source.h"

namespace winlayer::media {

class PresentLead {
 public:
  explicit PresentLead(clock::Ticks interval) : longest_(interval / 2) {}

  // An update returned a frame at now, overslept after the time it waited
  // for (0 when the frame came after that time: no wake-up to learn).
  void returned(clock::Ticks now, clock::Ticks overslept) {
    returnedAt_ = now;
    overslept_ = std::max<clock::Ticks>(overslept, 0);
  }

  // The program asks for the next frame at now.
  void asked(clock::Ticks now) {
    if (!returnedAt_) {
      return;
    }
    clock::Ticks cost = now - *returnedAt_ + overslept_;
    returnedAt_.reset();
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

  clock::Ticks lead() const { return lead_; }

 private:
  static constexpr int kKept = 16;

  const clock::Ticks longest_;
  std::optional<clock::Ticks> returnedAt_;
  clock::Ticks overslept_ = 0;
  std::array<clock::Ticks, kKept> recent_{};
  int next_ = 0;
  int count_ = 0;
  clock::Ticks lead_ = 0;
};

}  // namespace winlayer::media
