// How much before a frame's time the stream's sample hands it over: what
// showing a frame costs the program, learnt as the stream plays, so that the
// frame is on the screen at its time rather than that much after it.
//
// The cost is the time from an update returning a frame to the program
// asking for the next one: it puts the frame on the screen in between.
// Only the least of the recent frames' costs is taken, so a frame never
// reaches the screen earlier than its time by more than the jitter of that
// cost; a gap longer than half a frame interval is the program doing
// something else and is not learnt from.
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "clock/time_source.h"

namespace winlayer::mmstream {

class PresentLead {
 public:
  explicit PresentLead(clock::Ticks interval) : longest_(interval / 2) {}

  // An update returned a frame at now.
  void returned(clock::Ticks now) { returnedAt_ = now; }

  // The program asks for the next frame at now.
  void asked(clock::Ticks now) {
    if (!returnedAt_) {
      return;
    }
    clock::Ticks cost = now - *returnedAt_;
    returnedAt_.reset();
    if (cost < 0 || cost > longest_) {
      return;
    }
    recent_[next_] = cost;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
  }

  clock::Ticks lead() const {
    if (count_ == 0) {
      return 0;
    }
    return *std::min_element(recent_.begin(), recent_.begin() + count_);
  }

 private:
  static constexpr int kKept = 16;

  const clock::Ticks longest_;
  std::optional<clock::Ticks> returnedAt_;
  std::array<clock::Ticks, kKept> recent_{};
  int next_ = 0;
  int count_ = 0;
};

}  // namespace winlayer::mmstream
