// The sound queue lays each write at its time stamp: what the device plays
// from the head, for sequences of writes and for writes between plays.
#include "audio/sound_queue.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using winlayer::audio::SoundQueue;

constexpr int kCapacity = 100;
constexpr int kTolerance = 2;

struct Write {
  std::int64_t start;
  int frames;
  float value;  // every sample of the write
};

// Played sound as runs of (value, frames).
using Runs = std::vector<std::pair<float, int>>;

void Queue(SoundQueue& queue, const Write& write) {
  std::vector<float> samples(static_cast<std::size_t>(write.frames), write.value);
  queue.write(write.start, samples.data(), write.frames);
}

Runs Play(SoundQueue& queue, int frames) {
  std::vector<float> out(static_cast<std::size_t>(frames), -1.0f);
  queue.play(out.data(), frames);
  Runs runs;
  for (float sample : out) {
    if (runs.empty() || runs.back().first != sample) {
      runs.emplace_back(sample, 0);
    }
    ++runs.back().second;
  }
  return runs;
}

struct PlacementCase {
  const char* name;
  std::int64_t head;
  std::vector<Write> writes;
  Runs played;  // the first 40 frames from the head
};

class SoundQueuePlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SoundQueuePlacementTest, PlaysEachWriteAtItsStamp) {
  const PlacementCase& row = GetParam();
  SoundQueue queue(1, kCapacity, kTolerance);
  queue.reset(row.head);
  for (const Write& write : row.writes) {
    Queue(queue, write);
  }
  EXPECT_EQ(Play(queue, 40), row.played);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SoundQueuePlacementTest,
    ::testing::Values(
        PlacementCase{"FollowingOn", 0, {{0, 10, 1}, {10, 10, 2}}, {{1, 10}, {2, 10}, {0, 20}}},
        PlacementCase{
            "AGapIsSilence", 0, {{0, 10, 1}, {25, 10, 2}}, {{1, 10}, {0, 15}, {2, 10}, {0, 5}}},
        PlacementCase{"TheFirstWriteKeepsItsTime", 0, {{5, 10, 1}}, {{0, 5}, {1, 10}, {0, 25}}},
        PlacementCase{
            "JitterLaterFollowsOn", 0, {{0, 10, 1}, {12, 10, 2}}, {{1, 10}, {2, 10}, {0, 20}}},
        PlacementCase{
            "JitterEarlierFollowsOn", 0, {{0, 10, 1}, {8, 10, 2}}, {{1, 10}, {2, 10}, {0, 20}}},
        PlacementCase{
            "AnOverlapLosesItsFirstPart", 0, {{0, 10, 1}, {4, 10, 2}}, {{1, 10}, {2, 4}, {0, 26}}},
        PlacementCase{"SoundBeforeAllQueuedGoes", 0, {{0, 20, 1}, {0, 10, 2}}, {{1, 20}, {0, 20}}},
        PlacementCase{
            "SoundBeforeTheResetsHeadGoes", 5, {{0, 10, 1}, {10, 5, 2}}, {{1, 5}, {2, 5}, {0, 30}}},
        // Several times the queue's length: the sound before it has to go,
        // and what follows keeps its time.
        PlacementCase{"AGapLongerThanTheQueue", 0, {{0, 10, 1}, {1000, 10, 2}}, {{0, 40}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound that was not there when its time came is dropped, and a gap after
// what was played keeps its length.
TEST(SoundQueueTest, LateSoundGoesAndAGapAfterPlayedSoundKeepsItsLength) {
  SoundQueue queue(1, kCapacity, kTolerance);
  queue.reset(0);
  Queue(queue, {0, 10, 1});
  EXPECT_EQ(Play(queue, 15), (Runs{{1, 10}, {0, 5}}));
  Queue(queue, {10, 10, 2});  // frames 10..14 came too late
  Queue(queue, {30, 10, 3});
  EXPECT_EQ(Play(queue, 30), (Runs{{2, 5}, {0, 10}, {3, 10}, {0, 5}}));
}

// The end cuts a write that a gap put past it; room counts the gap.
TEST(SoundQueueTest, TheEndCutsSoundPlacedPastItAndRoomCountsTheGap) {
  SoundQueue queue(1, kCapacity, kTolerance);
  queue.reset(0);
  Queue(queue, {0, 10, 1});
  EXPECT_TRUE(queue.hasRoom(10, 90));
  EXPECT_FALSE(queue.hasRoom(50, 60));
  EXPECT_EQ(queue.roomFrom(50, 60), 10);  // only once all queued is played
  EXPECT_EQ(queue.roomFrom(20, 80), 0);
  EXPECT_EQ(queue.roomFrom(20, 85), 5);
  queue.endAt(25);
  Queue(queue, {20, 10, 2});
  EXPECT_EQ(Play(queue, 40), (Runs{{1, 10}, {0, 10}, {2, 5}, {0, 15}}));
}

}  // namespace
