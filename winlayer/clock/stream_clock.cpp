/*
 * Keeps a stream's position, either by asking its play head or by running a stopwatch on the time
 * source. StreamClock sends every operation to the one or the other, depending on whether it has
 * sound. The stopwatch adds the time since its start to a held position: held 50, started at 200,
 * read at 230 gives 80.
 */
#include "stream_clock.h"

namespace winlayer::clock {

void Stopwatch::start() {
  if (!running_) {
    startedAt_ = source_.now();
    running_ = true;
  }
}

void Stopwatch::stop() {
  if (running_) {
    // Must come before running_ is cleared, or position() would return the old held_ and lose the
    // elapsed time.
    held_ = position();
    running_ = false;
  }
}

void Stopwatch::set(Ticks position) {
  held_ = position;
  // Restarts the measurement, so a running stopwatch continues from the new position without
  // adding time already counted.
  startedAt_ = source_.now();
}

Ticks Stopwatch::position() const {
  return running_ ? held_ + (source_.now() - startedAt_) : held_;
}

void StreamClock::run() {
  if (running_) {
    return;
  }
  running_ = true;
  if (sound_ != nullptr) {
    sound_->play();
  } else {
    own_.start();
  }
}

void StreamClock::stop() {
  if (!running_) {
    return;
  }
  running_ = false;
  if (sound_ != nullptr) {
    sound_->pause();
  } else {
    own_.stop();
  }
}

void StreamClock::seek(Ticks position) {
  if (sound_ != nullptr) {
    sound_->reset(position);
  } else {
    own_.set(position);
  }
}

Ticks StreamClock::position() { return sound_ != nullptr ? sound_->position() : own_.position(); }

}  // namespace winlayer::clock
