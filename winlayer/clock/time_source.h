// The time the layer's streams run on: the monotonic clock, or a virtual
// clock that jumps straight to the time a wait waits for, so that tests and
// benchmarks run as fast as the machine decodes, deterministically.
// WINLAYER_CLOCK=real (the default) or virtual chooses one (layer.cpp).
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

// The source for streams opened from now on, as the layer's root chooses:
// what a test chose with UseVirtualClock, else WINLAYER_CLOCK, else the
// real one.
TimeSource& CurrentTimeSource();

// The virtual clock back at 0, as a new process finds it.
void Reset();

}  // namespace winlayer::clock
