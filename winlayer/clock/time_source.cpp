/*
 * Supplies the two clocks behind TimeSource, one instance of each for the process. The real one
 * reads the steady clock and sleeps on the condition variable. The virtual one keeps an atomic
 * tick count that a wait raises to its deadline before returning at once, and AdvanceVirtualClock
 * and Reset change that same count.
 */
#include "time_source.h"

#include <atomic>
#include <chrono>

#include "winlayer/stream.h"

namespace winlayer::clock {
namespace {

class RealSource : public TimeSource {
 public:
  Ticks now() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast drops part ticks: 250 ns reads as 2.
    return std::chrono::duration_cast<std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>>(
               since)
        .count();
  }

  void waitUntil(Ticks deadline, std::unique_lock<std::mutex>& lock,
                 std::condition_variable& changed) override {
    Ticks left = deadline - now();
    if (left > 0) {
      // The lock is given up during the sleep, which may end early, so callers test again in a
      // loop as StreamClock::waitFor does.
      changed.wait_for(lock, std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>(left));
    }
  }
};

class VirtualSource : public TimeSource {
 public:
  Ticks now() override { return now_.load(); }

  // Nobody waits: time simply is the deadline. The clock never runs back,
  // so a wait for a time already passed changes nothing.
  void waitUntil(Ticks deadline, std::unique_lock<std::mutex>&, std::condition_variable&) override {
    advanceTo(deadline);
  }

  void advanceTo(Ticks time) {
    Ticks current = now_.load();
    // A failed exchange reloads current, so the loop also ends when another thread has already
    // moved the time to or past the target.
    while (current < time && !now_.compare_exchange_weak(current, time)) {
    }
  }
  void advanceBy(Ticks ticks) { now_ += ticks; }
  void reset() { now_ = 0; }

 private:
  std::atomic<Ticks> now_{0};
};

VirtualSource& TheVirtualSource() {
  static VirtualSource* source = new VirtualSource;
  return *source;
}

}  // namespace

TimeSource& RealTimeSource() {
  static RealSource* source = new RealSource;
  return *source;
}

TimeSource& VirtualTimeSource() { return TheVirtualSource(); }

void Reset() { TheVirtualSource().reset(); }

}  // namespace winlayer::clock

namespace winlayer {

void AdvanceVirtualClock(std::int64_t ticks) { clock::TheVirtualSource().advanceBy(ticks); }

std::int64_t VirtualClockNow() { return clock::TheVirtualSource().now(); }

}  // namespace winlayer
