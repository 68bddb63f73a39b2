/*
 * Supplies the two time sources and decides which one new streams get. The real source reads the
 * steady clock and sleeps on a condition variable; the virtual one holds an atomic counter that a
 * wait moves forward. A table ties each source to its name and sound restriction, and
 * CurrentBackend picks an entry from the test's choice, then the environment, then the default.
 */
#include "time_source.h"

#include <atomic>
#include <chrono>

#include "runtime/backends.h"
#include "winlayer/stream.h"

namespace winlayer::clock {
namespace {

class RealSource : public TimeSource {
 public:
  Ticks now() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Rounds down to whole 100 ns ticks: 1,250 ns becomes 12.
    return std::chrono::duration_cast<std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>>(
               since)
        .count();
  }

  void waitUntil(Ticks deadline, std::unique_lock<std::mutex>& lock,
                 std::condition_variable& changed) override {
    Ticks left = deadline - now();
    if (left > 0) {
      // The wait releases lock and takes it again before returning. It can end before the
      // deadline, so callers check their condition again, as StreamClock::waitFor does in its
      // loop.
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
    // A failed exchange reloads current, so the loop ends once another thread has moved time to or
    // past the target. With the clock at 100, a wait for 80 leaves it at 100.
    while (current < time && !now_.compare_exchange_weak(current, time)) {
    }
  }
  void advanceBy(Ticks ticks) { now_ += ticks; }
  void reset() { now_ = 0; }

 private:
  std::atomic<Ticks> now_{0};
};

VirtualSource& TheVirtualSource() {
  // Never deleted, so the reference stays usable while static objects are destroyed at exit.
  static VirtualSource* source = new VirtualSource;
  return *source;
}

struct ClockBackend {
  const char* name;
  TimeSource& (*source)();
  const char* onlySound;  // see OnlySoundFor
};

// The first is the default.
constexpr ClockBackend kBackends[] = {
    {"real", RealTimeSource, nullptr},
    {"virtual", VirtualTimeSource, "null"},
};

// A test's choice; none: as the environment says.
std::atomic<const ClockBackend*> chosen{nullptr};

// The environment is consulted once, on the first call, and the result kept; chosen is read anew
// each time, so a test can switch at any point.
const ClockBackend& CurrentBackend() {
  static const ClockBackend* const configured =
      backends::Configured<ClockBackend>("WINLAYER_CLOCK", kBackends);
  const ClockBackend* backend = chosen.load();
  if (backend == nullptr) {
    backend = configured;
  }
  return backend != nullptr ? *backend : kBackends[0];
}

const ClockBackend& BackendOf(TimeSource& source) {
  for (const ClockBackend& backend : kBackends) {
    // Sources are recognised by address, which works because each function returns the same
    // instance every time.
    if (&backend.source() == &source) {
      return backend;
    }
  }
  return kBackends[0];
}

}  // namespace

TimeSource& RealTimeSource() {
  static RealSource* source = new RealSource;
  return *source;
}

TimeSource& VirtualTimeSource() { return TheVirtualSource(); }

TimeSource& CurrentTimeSource() { return CurrentBackend().source(); }

const char* OnlySoundFor(TimeSource& source) { return BackendOf(source).onlySound; }
const char* NameOf(TimeSource& source) { return BackendOf(source).name; }

void Reset() {
  chosen = nullptr;
  TheVirtualSource().reset();
}

}  // namespace winlayer::clock

namespace winlayer {

void UseVirtualClock(bool enabled) {
  // Passing false pins the real clock, even where WINLAYER_CLOCK says virtual; Reset() is what
  // returns the choice to the environment.
  clock::chosen =
      backends::Find<clock::ClockBackend>(clock::kBackends, enabled ? "virtual" : "real");
}

void AdvanceVirtualClock(std::int64_t ticks) { clock::TheVirtualSource().advanceBy(ticks); }

std::int64_t VirtualClockNow() { return clock::TheVirtualSource().now(); }

}  // namespace winlayer
