// A stream's clock: the played position of its sound while it has a sound
// output, the time source otherwise. Stream time 0 is the first frame.
#pragma once

#include <algorithm>

#include "time_source.h"

namespace winlayer::clock {

// A position that runs on a time source while started and holds still
// otherwise.
class Stopwatch {
 public:
  explicit Stopwatch(TimeSource& source) : source_(source) {}

  void start();
  void stop();
  void set(Ticks position);
  Ticks position() const;
  bool running() const { return running_; }

 private:
  TimeSource& source_;
  Ticks held_ = 0;
  Ticks startedAt_ = 0;
  bool running_ = false;
};

// What plays a stream's sound, and so gives its pace.
class PlayHead {
 public:
  virtual ~PlayHead() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Forgets what was queued and puts the head at position.
  virtual void reset(Ticks position) = 0;
  // The stream time of the sound being heard.
  virtual Ticks position() = 0;
  // Whether the first sound since a reset is still on its way to the
  // speaker: the position is then a guess, to be looked at again soon.
  virtual bool starting() { return false; }
};

// How often a wait looks again at a sound that is starting.
constexpr Ticks kStartingPoll = kTicksPerSecond / 1000;

class StreamClock {
 public:
  // sound may be null: the stream is silent.
  StreamClock(TimeSource& source, PlayHead* sound) : source_(source), sound_(sound), own_(source) {}

  void run();
  void stop();
  void seek(Ticks position);
  Ticks position();
  bool running() const { return running_; }
  bool virtualTime() const { return &source_ == &VirtualTimeSource(); }

  // Waits until the clock reaches target, unless interrupted() turns true
  // first (checked whenever changed wakes the waiter). The caller holds lock.
  template <class Interrupted>
  bool waitFor(Ticks target, std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               Interrupted interrupted) {
    for (;;) {
      if (interrupted()) {
        return false;
      }
      Ticks left = target - position();
      if (left <= 0) {
        return true;
      }
      if (sound_ != nullptr && sound_->starting()) {
        left = std::min(left, kStartingPoll);
      }
      source_.waitUntil(source_.now() + left, lock, changed);
    }
  }

 private:
  TimeSource& source_;
  PlayHead* sound_;
  Stopwatch own_;
  bool running_ = false;
};

}  // namespace winlayer::clock
