// Frame presentation: the end of the stream, the blit's destination, how the
// frame fills the screen and a failing blit.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "playback_fixture.h"

namespace {

// Three frames, fewer than the ten that PresentWhilePlaying is allowed, so a test on this movie
// reaches the end of the stream or its fault before the limit.
constexpr char kShortMovie[] = "--size 320x240 --frames 3";

int CountCalls(const std::vector<TracedLine>& calls, const std::string& name) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const TracedLine& call) { return call.name == name; }));
}

// Presents frames as the message loop would, until playback stops or a box
// has been shown; at most `limit` of them.
void PresentWhilePlaying(int limit) {
  // The playing flag alone would not end the loop after a failed blit, because it is set again
  // once the box closes. A change in the number of boxes ends it then.
  const std::size_t boxes = winlayer::ShownMessageBoxes().size();
  for (int i = 0; i < limit && player.playing; ++i) {
    PresentNextFrame();
    if (winlayer::ShownMessageBoxes().size() != boxes) {
      return;
    }
  }
}

// One way for the sample update to end playback. An empty faults string leaves the movie to run
// out by itself, and framesShown is the number of blits made before that.
struct EndCase {
  const char* name;
  const char* faults;
  const char* updateResult;  // as the trace prints it
  int framesShown;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const EndCase& value, std::ostream* out) { *out << value.name; }

class PlaybackEndTest : public PlaybackTest, public ::testing::WithParamInterface<EndCase> {};

// However the update reports the end, playback stops silently and the
// player keeps every reference: ShutdownPlayer does not run on this path.
TEST_P(PlaybackEndTest, StopsTheStreamAndQuitsWithoutABox) {
  const EndCase& end = GetParam();
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kShortMovie));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  // Set only after playback has been set up, so that the setup itself runs without faults.
  ASSERT_TRUE(winlayer::SetFaults(end.faults));

  PresentWhilePlaying(10);

  const std::vector<TracedLine> calls = Calls();
  EXPECT_EQ(CountCalls(calls, "IDirectDrawSurface::Blt"), end.framesShown);
  // The tail below steps back three calls from the end, which is valid only if there are that
  // many.
  ASSERT_GE(calls.size(), 3u);
  const std::vector<TracedLine> tail(calls.end() - 3, calls.end());
  EXPECT_EQ(tail[0].name, "IStreamSample::Update");
  EXPECT_EQ(tail[0].result, end.updateResult);
  EXPECT_EQ(tail[1].name + "(" + tail[1].arguments + ")", "IMultiMediaStream::SetState(0)");
  EXPECT_EQ(tail[2].name + "(" + tail[2].arguments + ")", "PostQuitMessage(0)");
  for (const TracedLine& call : calls) {
    EXPECT_EQ(call.name.find("::Release"), std::string::npos) << call.name;
  }
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/0/0"));
  EXPECT_TRUE(EveryReferenceHeld());
}

// In EndOfStream three updates each lead to a blit and the fourth reports the end, so 3 frames are
// shown. In FailureAfterFrames the third update fails, which leaves 2. OtherSuccess returns 1, a
// success code by its sign, and still has to end playback without a blit.
INSTANTIATE_TEST_SUITE_P(
    Updates, PlaybackEndTest,
    ::testing::Values(EndCase{"EndOfStream", "", "0x40003", 3},
                      EndCase{"OtherSuccess", "IStreamSample::Update=1", "0x1", 0},
                      EndCase{"Failure", "IStreamSample::Update=E_FAIL", "0x80004005", 0},
                      EndCase{"FailureAfterFrames", "IStreamSample::Update#3=MS_E_NOTRUNNING",
                              "0x8004040a", 2}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

using ScreenRectTest = PlaybackTest;

// The destination is worked out again for every frame, from wherever the
// window is then.
TEST_F(ScreenRectTest, FollowsTheWindow) {
  // Ten frames are more than the four placements use, so the stream does not end during the loop.
  ASSERT_NO_FATAL_FAILURE(CopyMovie("--size 320x240 --frames 10"));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  struct Placement {
    int x, y, width, height;
    RECT expected;
  };
  // Expected values are edges, not sizes: a 320 x 240 window at -20, 30 ends at -20 + 320 = 300
  // and 30 + 240 = 270. The last placement returns to the first, which a rectangle left over from
  // the move before would fail.
  const Placement placements[] = {
      {0, 0, 640, 480, {0, 0, 640, 480}},
      {100, 50, 640, 480, {100, 50, 740, 530}},
      {-20, 30, 320, 240, {-20, 30, 300, 270}},
      {0, 0, 640, 480, {0, 0, 640, 480}},
  };
  bool first = true;
  for (const Placement& placement : placements) {
    SCOPED_TRACE(testing::Message() << "window at " << placement.x << ", " << placement.y);
    // The first placement is the one the window was created with, so it is checked without any
    // move.
    if (!first) {
      MoveWindow(player.hwndMain, placement.x, placement.y, placement.width, placement.height,
                 TRUE);
    }
    first = false;
    // Drops what the move traced, so that the calls read below belong to this one frame.
    Forget();
    PresentNextFrame();

    const RECT& rect = player.screenRect;
    EXPECT_EQ(rect.left, placement.expected.left);
    EXPECT_EQ(rect.top, placement.expected.top);
    EXPECT_EQ(rect.right, placement.expected.right);
    EXPECT_EQ(rect.bottom, placement.expected.bottom);
    const std::vector<TracedLine> calls = Calls();
    auto blt = std::find_if(calls.begin(), calls.end(), [](const TracedLine& call) {
      return call.name == "IDirectDrawSurface::Blt";
    });
    ASSERT_NE(blt, calls.end());
    const std::string to = "{" + std::to_string(placement.expected.left) + ", " +
                           std::to_string(placement.expected.top) + ", " +
                           std::to_string(placement.expected.right) + ", " +
                           std::to_string(placement.expected.bottom) + "}";
    // Only the destination follows the window; the source stays the whole 320 x 240 frame even
    // when the window is smaller than the screen.
    EXPECT_EQ(blt->arguments, to + ", " + HandleText(player.offscreenSurface) +
                                  ", {0, 0, 320, 240}, 0x1000000, NULL");
  }
}

struct FillCase {
  const char* name;
  int width;
  int height;
};

void PrintTo(const FillCase& value, std::ostream* out) { *out << value.name; }

class ScreenFillTest : public PlaybackTest, public ::testing::WithParamInterface<FillCase> {};

// Compares the three low bytes one by one, each within the tolerance, and ignores the top byte.
// The casts to int let a difference go negative before abs.
bool CloseTo(std::uint32_t actual, std::uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                 static_cast<int>((expected >> shift) & 0xFF)) > kPatternTolerance) {
      return false;
    }
  }
  return true;
}

// The screen pixels along a line that differ from the frame scaled up to
// 640 x 480; pixels a few steps from an edge of the pattern are skipped, as
// compression blurs them.
int MismatchesAlong(int frame, const FillCase& movie, bool horizontal, int fixed) {
  // Maps a screen pixel back to the movie pixel it is scaled from. For a 320 wide movie, screen x
  // 101 gives 101 * 320 / 640 = 50; multiplying first keeps the integer division from yielding 0.
  auto expected = [&](int x, int y) {
    return PatternPixel(frame, x * movie.width / 640, y * movie.height / 480, movie.width,
                        movie.height);
  };
  const int length = horizontal ? 640 : 480;
  constexpr int kMargin = 4;
  int mismatches = 0;
  // Keeping the margin at both ends means that along - 4 and along + 4 stay on the screen: 0 at
  // the lowest, length - 1 at the highest.
  for (int along = kMargin; along < length - kMargin; ++along) {
    auto at = [&](int offset) {
      return horizontal ? expected(along + offset, fixed) : expected(fixed, along + offset);
    };
    // The pattern itself tells where its edges are. If a new colour starts at 100, pixels 96 to
    // 103 are skipped, and 95 and 104 are compared again, provided no other edge is near.
    if (at(-kMargin) != at(0) || at(kMargin) != at(0)) {
      continue;
    }
    const std::uint32_t shown =
        horizontal ? winlayer::ScreenPixel(along, fixed) : winlayer::ScreenPixel(fixed, along);
    if (!CloseTo(shown, at(0))) {
      ++mismatches;
    }
  }
  return mismatches;
}

// Each frame, whatever its size, covers the 640 x 480 screen: the pattern's
// cells and borders sit where scaling by 640 / width puts them.
TEST_P(ScreenFillTest, EveryFrameCoversTheScreen) {
  const FillCase& movie = GetParam();
  ASSERT_NO_FATAL_FAILURE(CopyMovie("--size " + std::to_string(movie.width) + "x" +
                                    std::to_string(movie.height) + " --frames 6"));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  EXPECT_EQ(player.sourceRect.right, movie.width);
  EXPECT_EQ(player.sourceRect.bottom, movie.height);

  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    PresentNextFrame();
    // Stops the test here on a wrong frame, since the comparisons below would then measure against
    // the wrong pattern.
    ASSERT_EQ(FrameOnScreen(), frame);
    // Through the middle of the first row of cells and of the first column.
    EXPECT_EQ(MismatchesAlong(frame, movie, true, 60), 0);
    EXPECT_EQ(MismatchesAlong(frame, movie, false, 80), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenFillTest,
                         ::testing::Values(FillCase{"Doubled320x240", 320, 240},
                                           FillCase{"OneToOne640x480", 640, 480}),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                           return info.param.name;
                         });

// framesBefore counts the blits that succeed before the one the fault makes fail.
struct BltCase {
  const char* name;
  const char* faults;
  int framesBefore;
};

void PrintTo(const BltCase& value, std::ostream* out) { *out << value.name; }

class BltFailureTest : public PlaybackTest, public ::testing::WithParamInterface<BltCase> {};

TEST_P(BltFailureTest, ShowsOneBoxAndShutsDownOnce) {
  const BltCase& failure = GetParam();
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kShortMovie));
  ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
  // Taken before the fault is set and compared at the very end, so it covers the failure, the
  // shutdown and the extra frame after it.
  const int releasedBefore = winlayer::ReleasedReferenceCalls();
  ASSERT_TRUE(winlayer::SetFaults(failure.faults));

  PresentWhilePlaying(10);

  const std::vector<winlayer::ShownMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Blt failed");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));

  std::vector<std::string> summary = CallSummary();
  auto failed = std::find(summary.begin(), summary.end(), "MessageBoxA");
  ASSERT_NE(failed, summary.end());
  // The failing blit is traced too, hence the one added: two good frames and the failed third make
  // 3.
  EXPECT_EQ(std::count(summary.begin(), failed, "IDirectDrawSurface::Blt"),
            failure.framesBefore + 1);
  std::vector<std::string> expected = {"MessageBoxA"};
  expected.insert(expected.end(), kShutdownCalls.begin(), kShutdownCalls.end());
  // Everything from the box to the end of the trace has to match, so a second box or a second
  // shutdown would show up as extra calls.
  EXPECT_EQ(std::vector<std::string>(failed, summary.end()), expected);
  for (const TracedLine& call : Calls()) {
    if (call.name == "MessageBoxA") {
      // The handle is read after the shutdown, so this also relies on hwndMain keeping its value
      // through it.
      EXPECT_EQ(call.arguments, HandleText(player.hwndMain) + ", \"Blt failed\", \"Error\", 0x0");
    }
  }

  EXPECT_TRUE(EveryReferenceNull());
  EXPECT_EQ(ObjectsLeft(), 0);
  EXPECT_EQ(winlayer::ComInitializations(), 0);
  // The box took the activation away and gave it back, which set playing
  // to streamOpen again: the flags select presentation still.
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));

  // With the flags still at 1/1/0 a message loop could ask for another frame. Every reference is
  // null by now, so that request has to pass without a single platform call.
  Forget();
  PresentNextFrame();
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedBefore);
}

// The first case fails before any frame is shown, the second after two, when the screen already
// holds a picture.
INSTANTIATE_TEST_SUITE_P(
    Blits, BltFailureTest,
    ::testing::Values(BltCase{"FirstFrame", "IDirectDrawSurface::Blt=E_FAIL", 0},
                      BltCase{"ThirdFrame", "IDirectDrawSurface::Blt#3=DDERR_SURFACELOST", 2}),
    [](const ::testing::TestParamInfo<BltCase>& info) { return info.param.name; });

}  // namespace
