// The time the layer's streams run on: the monotonic clock, or a virtual
// clock that jumps straight to the time a wait waits for, so that tests and
// benchmarks run as fast as the machine decodes, deterministically.
// WINLAYER_CLOCK=real (the default) or virtual chooses one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace winlayer::clock {

// 100 ns units, as stream times are.
using Ticks = std::int64_t;
constexpr Ticks kTicksPerSecond = 10'000'000;

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  virtual Ticks now() = 0;
  // Lets time pass until now() reaches deadline or changed is notified;
  // lock guards what the waiter is waiting on. May return early.
  virtual void waitUntil(Ticks deadline, std::unique_lock<std::mutex>& lock,
                         std::condition_variable& changed) = 0;
};

TimeSource& RealTimeSource();
TimeSource& VirtualTimeSource();

// The source for streams opened from now on: what a test chose with
// UseVirtualClock, else WINLAYER_CLOCK, else the real one.
TimeSource& CurrentTimeSource();

// The one sound backend that keeps this source's pace, if only one does
// (the virtual clock's time jumps: only the silent sink follows it).
const char* OnlySoundFor(TimeSource& source);
// The source's backend name ("real", "virtual").
const char* NameOf(TimeSource& source);

// As a new process finds it: the environment's choice, the virtual clock
// at 0.
void Reset();

}  // namespace winlayer::clock
