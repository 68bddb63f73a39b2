// What a frame's hand-over learns of the program's cost of showing one: the
// time from an update's return to the next ask, plus how late the update
// woke, as the median of the recent frames'.
#include <gtest/gtest.h>

#include <vector>

#include "media/present_lead.h"

namespace {

using winlayer::clock::Ticks;
using winlayer::media::PresentLead;

constexpr Ticks kInterval = 400'000;  // 40 ms
constexpr Ticks kMs = 10'000;

struct Shown {
  Ticks overslept;  // how late the update woke
  Ticks showing;    // from its return to the next ask
};

struct Case {
  const char* what;
  std::vector<Shown> frames;
  Ticks lead;
};

TEST(PresentLeadTest, LearnsTheMedianOfWakingAndShowing) {
  const Case cases[] = {
      {"nothing learnt yet", {}, 0},
      {"one frame", {{kMs / 2, 2 * kMs}}, 2 * kMs + kMs / 2},
      {"the lower middle of two", {{0, 3 * kMs}, {0, 5 * kMs}}, 3 * kMs},
      {"one slow frame does not move it", {{0, 2 * kMs}, {0, 3 * kMs}, {0, 15 * kMs}}, 3 * kMs},
      {"waking counts", {{0, 2 * kMs}, {2 * kMs, 2 * kMs}, {2 * kMs, 2 * kMs}}, 4 * kMs},
      {"a frame that came late has no wake to learn", {{-3 * kMs, 2 * kMs}}, 2 * kMs},
      {"over half an interval is the program doing something else",
       {{0, 2 * kMs}, {0, kInterval / 2 + 1}, {kInterval / 4, kInterval / 4 + 1}},
       2 * kMs},
      {"only the last sixteen count",
       {{0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, 9 * kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs},
        {0, kMs}},
       kMs},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    PresentLead lead(kInterval);
    Ticks now = 1'000 * kMs;
    for (const Shown& frame : test.frames) {
      lead.returned(now, frame.overslept);
      now += frame.showing;
      lead.asked(now);
      now += kInterval;
    }
    EXPECT_EQ(lead.lead(), test.lead);
  }
}

// A display that shows a frame after the present returns adds its lag; what
// of the cost a present spent waiting for the display is in the lag, and
// is not counted twice.
TEST(PresentLeadTest, AddsTheDisplaysLagAndTakesItsWaitsOutOfTheCost) {
  struct Frame {
    Ticks showing;  // from the update's return to the next ask
    Ticks waited;   // of which the present waited for the display
  };
  struct DisplayCase {
    const char* what;
    std::vector<Frame> frames;
    Ticks lag;
    Ticks lead;
  };
  const DisplayCase cases[] = {
      {"a display that shows at once", {{2 * kMs, 0}}, 0, 2 * kMs},
      {"the lag added", {{2 * kMs, 0}}, kMs, 3 * kMs},
      {"a present that waited", {{3 * kMs, kMs}}, kMs, 3 * kMs},
      {"every few presents waited",
       {{kMs, 0}, {3 * kMs, 2 * kMs}, {kMs, 0}, {3 * kMs, 2 * kMs}, {kMs, 0}},
       2 * kMs,
       3 * kMs},
      {"a wait does not make the program's cost look over half an interval",
       {{kInterval / 2 + kMs, 2 * kMs}},
       2 * kMs,
       kInterval / 2 + kMs},
  };
  for (const DisplayCase& test : cases) {
    SCOPED_TRACE(test.what);
    PresentLead lead(kInterval);
    Ticks now = 1'000 * kMs;
    Ticks waited = 7 * kMs;  // whatever came before
    for (const Frame& frame : test.frames) {
      lead.returned(now, 0, {test.lag, waited});
      now += frame.showing;
      waited += frame.waited;
      lead.asked(now, {test.lag, waited});
      now += kInterval;
    }
    EXPECT_EQ(lead.lead(), test.lead);
  }
}

// An ask with no frame returned before it (the first, or after a failure)
// learns nothing.
TEST(PresentLeadTest, AnAskWithoutAFrameBeforeItLearnsNothing) {
  PresentLead lead(kInterval);
  lead.asked(5 * kMs);
  lead.returned(10 * kMs, 0);
  lead.asked(12 * kMs);
  lead.asked(30 * kMs);
  EXPECT_EQ(lead.lead(), 2 * kMs);
}

}  // namespace
