// A thread that asks to wake promptly gets a short time slice, keeps its
// nice value, and hands neither on to the threads it starts. Where the
// kernel knows no custom slice there is nothing to see.
#include "clock/prompt_wake.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace {

struct Attributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t slice;
  std::uint64_t deadline;
  std::uint64_t period;
};

Attributes OwnAttributes() {
  Attributes attributes{};
  EXPECT_EQ(syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0), 0);
  return attributes;
}

TEST(PromptWakeTest, TheThreadAloneGetsAShortSliceAndKeepsItsNiceValue) {
  std::thread([] {
    // Raising one's own nice value needs no privilege.
    int nice = getpriority(PRIO_PROCESS, 0) + 3;
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice), 0);
    std::uint64_t usual = OwnAttributes().slice;
    winlayer::clock::WakePromptly();
    Attributes own = OwnAttributes();
    EXPECT_EQ(own.nice, nice);
    if (own.slice == 0) {
      GTEST_SKIP() << "this kernel has no custom slices";
    }
    EXPECT_EQ(own.slice, 500'000u);
    std::thread([usual] { EXPECT_EQ(OwnAttributes().slice, usual); }).join();
  }).join();
}

}  // namespace
