#include "prompt_wake.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace winlayer::clock {
namespace {

// The kernel's struct sched_attr as it first was, which every kernel with
// the call takes; the C library declares none.
struct SchedulingAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the normal policy, the slice
  std::uint64_t deadline;
  std::uint64_t period;
};

constexpr std::uint64_t kResetOnFork = 0x01;
// Well below the slice of the busy threads it wakes among (the kernel's
// base slice, 0.7 ms times 1 + log2 of the cores up to 8: 2.8 ms on 8 or
// more), above the kernel's least (0.1 ms). Longer slices, tried up to
// 2 ms, let frames wait a whole slice behind a busy thread more often.
constexpr std::uint64_t kSliceNanoseconds = 500'000;

}  // namespace

void WakePromptly() {
  SchedulingAttributes attributes{};
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 ||
      attributes.policy != SCHED_OTHER) {
    return;
  }
  attributes.size = sizeof attributes;
  // The threads it starts (a stream opened later decodes on one) take the
  // usual slice.
  attributes.flags = kResetOnFork;
  attributes.runtime = kSliceNanoseconds;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace winlayer::clock
