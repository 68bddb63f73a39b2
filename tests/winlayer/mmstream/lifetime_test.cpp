// Releasing: a released stream stops for good (its thread joined, its
// sound closed) even while its sample lives on, a stream opened again plays
// alone, and opening and releasing again and again leaves nothing behind.
#include <malloc.h>

#include <chrono>
#include <thread>

#include "stream_fixture.h"

namespace {

constexpr const char* kMovie = "--format avi --video mjpeg --audio pcm --size 160x120";

// The threads of this process. One is started and ended before the first
// count: ThreadSanitizer's run time starts a thread of its own with the first
// thread a program starts.
std::size_t Threads() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Whether the threads are back to count. A joined thread may still be
// listed for a moment while the kernel finishes its exit, longer on a busy
// machine: the count is taken again until it settles, for at most 2 s.
bool ThreadsBackTo(std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (Threads() != count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class LifetimeTest : public StreamTest {
 protected:
  // As the player lets a stream go: the stream first.
  void ReleaseAll() {
    Drop(stream);
    Drop(sample);
    Drop(ddStream);
    Drop(videoStream);
    Drop(surface);
  }
};

TEST_F(LifetimeTest, ReleasingTheStreamEndsItsPlaybackWhileTheSampleLives) {
  std::size_t threadsBefore = Threads();
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kMovie));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  EXPECT_GT(Threads(), threadsBefore);
  EXPECT_TRUE(winlayer::NullSoundOutput().open);

  Drop(stream);
  EXPECT_TRUE(ThreadsBackTo(threadsBefore))
      << Threads() << " threads, " << threadsBefore << " before";
  EXPECT_FALSE(winlayer::NullSoundOutput().open);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_E_NOTRUNNING);
  IMultiMediaStream* parent = reinterpret_cast<IMultiMediaStream*>(this);
  EXPECT_EQ(ddStream->GetMultiMediaStream(&parent), E_UNEXPECTED);
  EXPECT_EQ(parent, nullptr);
}

// The player's Open while a movie plays: the new stream is opened, the old
// one released, then the new one bound and run.
TEST_F(LifetimeTest, AStreamOpenedAgainPlaysAloneOnceTheOldOneIsReleased) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kMovie));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  }
  IAMMultiMediaStream* reopened = nullptr;
  ASSERT_EQ(OpenInto(reopened, Movie(kMovie)), S_OK);
  IDirectDrawStreamSample* oldSample = sample;
  sample = nullptr;
  ReleaseAll();
  EXPECT_EQ(oldSample->Update(0, nullptr, nullptr, 0), MS_E_NOTRUNNING);
  Drop(oldSample);

  stream = reopened;
  ASSERT_NO_FATAL_FAILURE(Bind());
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(FrameShown(), frame);
  }
  EXPECT_EQ(Time(), 4 * kSecond / 25);
  EXPECT_NEAR(winlayer::NullSoundOutput().framesTaken, 4 * 44100 / 25, 1024);
}

TEST_F(LifetimeTest, OpeningAndReleasingAgainAndAgainLeavesNothingBehind) {
  std::string movie = Movie(kMovie);
  std::size_t threadsBefore = Threads();
  int objectsBefore = winlayer::LiveComObjects();
  std::size_t heapAfterWarmUp = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(Open(movie), S_OK);
    ASSERT_NO_FATAL_FAILURE(Bind());
    // Every other round never runs: its decoder waits to be started.
    if (round % 2 == 0) {
      ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
      for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
      }
    }
    ReleaseAll();
    ASSERT_EQ(winlayer::LiveComObjects(), objectsBefore) << "round " << round;
    ASSERT_TRUE(ThreadsBackTo(threadsBefore))
        << "round " << round << ": " << Threads() << " threads, " << threadsBefore << " before";
    if (round == 3) {
      heapAfterWarmUp = HeapInUse();
    }
  }
  // One round's frames alone take 300 kB.
  EXPECT_LT(HeapInUse(), heapAfterWarmUp + 256 * 1024);
}

}  // namespace
