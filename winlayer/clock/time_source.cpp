#include "time_source.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "winlayer/stream.h"

namespace winlayer::clock {
namespace {

class RealSource : public TimeSource {
 public:
  Ticks now() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>>(
               since)
        .count();
  }

  void waitUntil(Ticks deadline, std::unique_lock<std::mutex>& lock,
                 std::condition_variable& changed) override {
    Ticks left = deadline - now();
    if (left > 0) {
      changed.wait_for(lock, std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>(left));
    }
  }

  bool isVirtual() const override { return false; }
};

class VirtualSource : public TimeSource {
 public:
  Ticks now() override { return now_.load(); }

  // Nobody waits: time simply is the deadline. The clock never runs back,
  // so a wait for a time already passed changes nothing.
  void waitUntil(Ticks deadline, std::unique_lock<std::mutex>&, std::condition_variable&) override {
    advanceTo(deadline);
  }

  bool isVirtual() const override { return true; }

  void advanceTo(Ticks time) {
    Ticks current = now_.load();
    while (current < time && !now_.compare_exchange_weak(current, time)) {
    }
  }
  void advanceBy(Ticks ticks) { now_ += ticks; }

 private:
  std::atomic<Ticks> now_{0};
};

VirtualSource& TheVirtualSource() {
  static VirtualSource* source = new VirtualSource;
  return *source;
}

bool EnvironmentWantsVirtual() {
  const char* name = std::getenv("WINLAYER_CLOCK");
  if (name == nullptr || *name == '\0' || std::strcmp(name, "real") == 0) {
    return false;
  }
  if (std::strcmp(name, "virtual") == 0) {
    return true;
  }
  std::fprintf(stderr, "winlayer: unknown WINLAYER_CLOCK \"%s\", using real\n", name);
  return false;
}

std::atomic<int> chosen{-1};  // -1: as the environment says; else 0 real, 1 virtual

}  // namespace

TimeSource& RealTimeSource() {
  static RealSource* source = new RealSource;
  return *source;
}

TimeSource& VirtualTimeSource() { return TheVirtualSource(); }

TimeSource& CurrentTimeSource() {
  static const bool environmentVirtual = EnvironmentWantsVirtual();
  int choice = chosen.load();
  bool useVirtual = choice < 0 ? environmentVirtual : choice == 1;
  return useVirtual ? VirtualTimeSource() : RealTimeSource();
}

}  // namespace winlayer::clock

namespace winlayer {

void UseVirtualClock(bool enabled) { clock::chosen = enabled ? 1 : 0; }

void AdvanceVirtualClock(std::int64_t ticks) { clock::TheVirtualSource().advanceBy(ticks); }

std::int64_t VirtualClockNow() { return clock::TheVirtualSource().now(); }

}  // namespace winlayer
