// The playback commands as MainWndProc receives them: the calls each makes
// and the flags it leaves, on a real display with a real open stream.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "playback_fixture.h"

namespace {

using CallList = std::vector<std::string>;

constexpr char kMovie[] = "--size 320x240 --seconds 2 --video mjpeg --audio pcm";
// A saved time in every row, so that an unchanged pausedAt shows.
constexpr STREAM_TIME kSavedTime = 1234567;
// Frames presented after the open, so that the stream's time is well past 0
// (and far from kSavedTime) when a row's command runs.
constexpr int kFramesBefore = 10;
constexpr STREAM_TIME kFrameTicks = 10'000'000 / 25;

const std::string kSetStop = "IMultiMediaStream::SetState(0)";
const std::string kSetRun = "IMultiMediaStream::SetState(1)";

CallList Join(std::initializer_list<CallList> parts) {
  CallList joined;
  for (const CallList& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

const CallList kStreamReleases = {"IAMMultiMediaStream::Release",
                                  "IDirectDrawStreamSample::Release",
                                  "IDirectDrawMediaStream::Release", "IMediaStream::Release"};
const CallList kDisplayShutdown(kShutdownCalls.begin() + 4, kShutdownCalls.end());

// The open sequence; a stream held before is released just before the new
// one is stored, so only one stream ever plays.
CallList OpenSequence(bool replacing) {
  return Join(
      {kOpenFileCalls, replacing ? kStreamReleases : CallList{}, kBindSampleCalls, {kSetRun}});
}

const CallList kOpen = OpenSequence(false);
const CallList kReopen = OpenSequence(true);
// Stop's steps: rewind, present one frame, stop.
const CallList kStopSteps = {
    kSetStop,         "IMultiMediaStream::Seek(0)",
    kSetRun,          "IStreamSample::Update",
    "GetClientRect",  "ClientToScreen",
    "ClientToScreen", "IDirectDrawSurface::Blt",
    kSetStop,
};
const CallList kPauseSteps = {"IMultiMediaStream::GetTime", kSetStop};
const CallList kResumeSteps = {"IMultiMediaStream::Seek(" + std::to_string(kSavedTime) + ")",
                               kSetRun};

enum class SavedTime { Unchanged, Zero, AtPause };

struct Row {
  const char* before;  // streamOpen/playing/paused
  WPARAM command;
  CallList calls;
  const char* after;
  SavedTime pausedAt;
  // The pattern frame on the screen afterwards: -1 for none.
  int frameShown;
  const char* box = nullptr;
};

const char* CommandName(WPARAM command) {
  switch (command) {
    case IDM_EXIT:
      return "Exit";
    case IDM_OPEN:
      return "Open";
    case IDM_START:
      return "Start";
    case IDM_PAUSE:
      return "Pause";
    case IDM_STOP:
      return "Stop";
    case IDM_ABOUT:
      return "About";
    default:
      return "Unknown";
  }
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.before << " " << CommandName(row.command);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string flags = info.param.before;
  flags.erase(std::remove(flags.begin(), flags.end(), '/'), flags.end());
  return "Flags" + flags + "_" + CommandName(info.param.command);
}

constexpr int kLastBefore = kFramesBefore - 1;

const Row kFlagTable[] = {
    {"0/0/0", IDM_OPEN, kOpen, "1/1/0", SavedTime::Unchanged, -1},
    {"0/0/0",
     IDM_START,
     {"MessageBoxA"},
     "0/0/0",
     SavedTime::Unchanged,
     -1,
     "Please select a movie file first."},
    {"0/0/0", IDM_PAUSE, {}, "0/0/0", SavedTime::Unchanged, -1},
    {"0/0/0", IDM_STOP, {}, "0/0/0", SavedTime::Unchanged, -1},
    {"1/1/0", IDM_OPEN, Join({{kSetStop}, kReopen}), "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/1/0", IDM_START, {}, "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/1/0", IDM_PAUSE, kPauseSteps, "1/0/1", SavedTime::AtPause, kLastBefore},
    {"1/1/0", IDM_STOP, kStopSteps, "1/0/0", SavedTime::Zero, 0},
    {"1/0/0", IDM_OPEN, kReopen, "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/0/0", IDM_START, kReopen, "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/0/0", IDM_PAUSE, kPauseSteps, "1/0/1", SavedTime::AtPause, kLastBefore},
    {"1/0/0", IDM_STOP, kStopSteps, "1/0/0", SavedTime::Zero, 0},
    {"1/0/1", IDM_OPEN, kReopen, "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/0/1", IDM_START, kResumeSteps, "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/0/1", IDM_PAUSE, {}, "1/0/1", SavedTime::Unchanged, kLastBefore},
    {"1/0/1", IDM_STOP, kStopSteps, "1/0/1", SavedTime::Zero, 0},
    {"1/1/1", IDM_OPEN, Join({{kSetStop}, kReopen}), "1/1/0", SavedTime::Unchanged, kLastBefore},
    {"1/1/1", IDM_START, {}, "1/1/1", SavedTime::Unchanged, kLastBefore},
    {"1/1/1", IDM_PAUSE, {}, "1/1/1", SavedTime::Unchanged, kLastBefore},
    {"1/1/1", IDM_STOP, kStopSteps, "1/0/1", SavedTime::Zero, 0},
};

class CommandTest : public PlaybackTest {
 protected:
  // A real display, and for a row with a stream open a real stream that has
  // shown its first frames; then the row's flags and a saved time.
  static void SetUpState(const Flags& flags) {
    ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
    if (flags.streamOpen) {
      ASSERT_NO_FATAL_FAILURE(SetUpPlayback());
      for (int i = 0; i < kFramesBefore; ++i) {
        PresentNextFrame();
      }
      ASSERT_EQ(FrameOnScreen(), kLastBefore);
    } else {
      ASSERT_NO_FATAL_FAILURE(SetUpDisplay());
    }
    flags.apply();
    player.pausedAt = kSavedTime;
    Forget();
  }

  static LRESULT Command(WPARAM command, HWND received = player.hwndMain) {
    return MainWndProc(received, WM_COMMAND, command, 0);
  }

  static void ExpectPausedAt(SavedTime saved) {
    switch (saved) {
      case SavedTime::Unchanged:
        EXPECT_EQ(player.pausedAt, kSavedTime);
        break;
      case SavedTime::Zero:
        EXPECT_EQ(player.pausedAt, 0);
        break;
      case SavedTime::AtPause:
        // The clock has reached the last frame shown, not the one after it.
        EXPECT_GE(player.pausedAt, kLastBefore * kFrameTicks);
        EXPECT_LT(player.pausedAt, (kLastBefore + 2) * kFrameTicks);
        break;
    }
  }

  static void ExpectOneBox(const char* text, const char* caption, UINT type) {
    const std::vector<winlayer::ShownMessageBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, caption);
    EXPECT_EQ(boxes[0].type, type);
  }

  // The argument list of the one MessageBoxA call in the trace starts with
  // this owner.
  static void ExpectBoxOwner(HWND owner) {
    int found = 0;
    for (const TracedLine& call : Calls()) {
      if (call.name == "MessageBoxA") {
        ++found;
        EXPECT_EQ(call.arguments.substr(0, call.arguments.find(',')), HandleText(owner));
      }
    }
    EXPECT_EQ(found, 1);
  }

  // Takes messages until the quit message; false if none comes.
  static bool QuitPosted() {
    MSG message;
    for (int i = 0; i < 100; ++i) {
      if (GetMessageA(&message, nullptr, 0, 0) == 0) {
        return message.wParam == 0;
      }
      DispatchMessageA(&message);
    }
    return false;
  }
};

class FlagTableTest : public CommandTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FlagTableTest, MakesTheRowsCallsAndLeavesItsFlags) {
  const Row& row = GetParam();
  const Flags before = Flags::Parse(row.before);
  ASSERT_NO_FATAL_FAILURE(SetUpState(before));
  const int liveBefore = winlayer::LiveComObjects();

  EXPECT_EQ(Command(row.command), 0);

  EXPECT_EQ(CallSummary(), row.calls);
  EXPECT_EQ(Flags::Current(), Flags::Parse(row.after));
  ExpectPausedAt(row.pausedAt);
  EXPECT_EQ(FrameOnScreen(), row.frameShown);
  if (row.box != nullptr) {
    ExpectOneBox(row.box, "Error", MB_OK);
    ExpectBoxOwner(player.hwndMain);
  } else {
    EXPECT_TRUE(Boxes().empty());
  }
  if (before.streamOpen) {
    // A stream opened again replaces the one held: still one stream alive.
    EXPECT_TRUE(EveryReferenceHeld());
    EXPECT_EQ(winlayer::LiveComObjects(), liveBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FlagTableTest, ::testing::ValuesIn(kFlagTable), RowName);

using CommandEdgeTest = CommandTest;

TEST_F(CommandEdgeTest, ExitAnsweredYesShutsDownBeforeItReturns) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  winlayer::QueueMessageBoxAnswers({IDYES});

  EXPECT_EQ(Command(IDM_EXIT), 0);

  ExpectOneBox("Quit the Program?", "Quit", MB_YESNO);
  ExpectBoxOwner(player.hwndMain);
  EXPECT_EQ(CallSummary(), Join({{"MessageBoxA", "SendMessageA"}, kShutdownCalls}));
  for (const TracedLine& call : Calls()) {
    if (call.name == "SendMessageA") {
      EXPECT_EQ(call.arguments, HandleText(player.hwndMain) + ", 2, 0, 0");
    }
  }
  EXPECT_TRUE(EveryReferenceNull());
  // The box's activation round trip leaves playing as it was.
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
  EXPECT_EQ(player.pausedAt, kSavedTime);
  EXPECT_TRUE(IsWindow(player.hwndMain));
  EXPECT_TRUE(QuitPosted());
}

struct QuietBoxCase {
  const char* name;
  WPARAM command;
  const char* faults;
  int answer;
  const char* text;  // nullptr: no box comes up
  const char* caption;
  UINT type;
};

void PrintTo(const QuietBoxCase& value, std::ostream* out) { *out << value.name; }

class QuietBoxTest : public CommandTest, public ::testing::WithParamInterface<QuietBoxCase> {};

// While a box is open the window is inactive (playing 0); closing it makes
// the window active again (playing = streamOpen), so with 1/1/0 the flags
// end as they began.
TEST_P(QuietBoxTest, ChangesNothing) {
  const QuietBoxCase& box = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  ASSERT_TRUE(winlayer::SetFaults(box.faults));
  winlayer::QueueMessageBoxAnswers({box.answer});
  const PlayerState before = player;

  EXPECT_EQ(Command(box.command), 0);

  EXPECT_EQ(CallSummary(), CallList{"MessageBoxA"});
  if (box.text != nullptr) {
    ExpectOneBox(box.text, box.caption, box.type);
  } else {
    EXPECT_TRUE(Boxes().empty());
  }
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
  EXPECT_EQ(player.pausedAt, kSavedTime);
  EXPECT_EQ(player.mmStream, before.mmStream);
  EXPECT_EQ(player.sample, before.sample);
  EXPECT_TRUE(EveryReferenceHeld());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, QuietBoxTest,
    ::testing::Values(
        QuietBoxCase{"ExitAnsweredNo", IDM_EXIT, "", IDNO, "Quit the Program?", "Quit", MB_YESNO},
        QuietBoxCase{"ExitBoxFails", IDM_EXIT, "MessageBoxA=0", IDYES, nullptr, nullptr, 0},
        QuietBoxCase{"About", IDM_ABOUT, "", IDOK,
                     "This application uses multimedia streaming to render a video file to a "
                     "DirectDraw surface created through DirectDrawEx.",
                     "About", MB_OK}),
    [](const ::testing::TestParamInfo<QuietBoxCase>& info) { return info.param.name; });

class BoxOwnerTest : public CommandTest, public ::testing::WithParamInterface<WPARAM> {};

// The commands' own boxes belong to the window the message came to, which
// need not be hwndMain.
TEST_P(BoxOwnerTest, IsTheWindowReceived) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("0/0/0")));
  WNDCLASSA otherClass{};
  otherClass.lpfnWndProc = DefWindowProcA;
  otherClass.lpszClassName = "Other";
  RegisterClassA(&otherClass);
  HWND other =
      CreateWindowExA(0, "Other", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  winlayer::QueueMessageBoxAnswers({IDNO});
  Forget();

  EXPECT_EQ(Command(GetParam(), other), 0);

  EXPECT_EQ(CallSummary(), CallList{"MessageBoxA"});
  ExpectBoxOwner(other);
}

INSTANTIATE_TEST_SUITE_P(Commands, BoxOwnerTest, ::testing::Values(IDM_EXIT, IDM_START, IDM_ABOUT),
                         [](const ::testing::TestParamInfo<WPARAM>& info) {
                           return CommandName(info.param);
                         });

class NoCommandTest : public CommandTest, public ::testing::WithParamInterface<WPARAM> {};

// The whole wParam is the identifier: a notification code in the high word
// makes it no command. Nothing reaches DefWindowProcA either.
TEST_P(NoCommandTest, DoesNothing) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  const PlayerState before = player;

  EXPECT_EQ(Command(GetParam()), 0);

  EXPECT_EQ(Trace(), std::vector<std::string>());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
  EXPECT_EQ(player.pausedAt, kSavedTime);
  EXPECT_EQ(player.mmStream, before.mmStream);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, NoCommandTest,
                         ::testing::Values(0, 999, 1006, 0xFFFF, MAKEWPARAM(IDM_OPEN, 1),
                                           MAKEWPARAM(IDM_EXIT, 1), MAKEWPARAM(IDM_STOP, 0x8000)));

struct OpenFailure {
  const char* name;
  const char* before;
  WPARAM command;
  const char* faults;
  const char* box;  // nullptr: none
  // From the failing call to the end.
  CallList tail;
  const char* after;
};

void PrintTo(const OpenFailure& value, std::ostream* out) { *out << value.name; }

class OpenFailureTest : public CommandTest, public ::testing::WithParamInterface<OpenFailure> {};

// The open sequence stops at its failing step and runs ShutdownPlayer once;
// whatever stream was made or held goes, nothing is left alive. Flags keep
// their values unless the sequence had set them, except that closing a box
// sets playing to streamOpen.
TEST_P(OpenFailureTest, ShutsThePlayerDown) {
  const OpenFailure& failure = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse(failure.before)));
  ASSERT_TRUE(winlayer::SetFaults(failure.faults));

  EXPECT_EQ(Command(failure.command), 0);

  const CallList calls = CallSummary();
  auto failing = std::find(calls.begin(), calls.end(), failure.tail.front());
  ASSERT_NE(failing, calls.end());
  EXPECT_EQ(CallList(failing, calls.end()), failure.tail);
  if (failure.box != nullptr) {
    ExpectOneBox(failure.box, "Error", MB_OK);
    ExpectBoxOwner(player.hwndMain);
  } else {
    EXPECT_TRUE(Boxes().empty());
  }
  EXPECT_EQ(Flags::Current(), Flags::Parse(failure.after));
  EXPECT_EQ(player.pausedAt, kSavedTime);
  EXPECT_TRUE(EveryReferenceNull());
  EXPECT_EQ(ObjectsLeft(), 0);
  EXPECT_EQ(winlayer::ComInitializations(), 0);
}

const char kBindFailed[] = "Initialization failure in InitRenderToSurface";
const char kFormat[] = "File format not supported.";

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(
        OpenFailure{
            "OpenFile", "0/0/0", IDM_OPEN, "IAMMultiMediaStream::OpenFile=E_FAIL", kFormat,
            Join({{"IAMMultiMediaStream::OpenFile", "MessageBoxA", "IAMMultiMediaStream::Release"},
                  kDisplayShutdown}),
            "0/0/0"},
        OpenFailure{"CreateSample", "0/0/0", IDM_OPEN,
                    "IDirectDrawMediaStream::CreateSample=E_FAIL", kBindFailed,
                    Join({{"IDirectDrawMediaStream::CreateSample", "MessageBoxA",
                           "IAMMultiMediaStream::Release", "IDirectDrawMediaStream::Release",
                           "IMediaStream::Release"},
                          kDisplayShutdown}),
                    "0/0/0"},
        OpenFailure{"Run", "0/0/0", IDM_OPEN, "IMultiMediaStream::SetState=E_FAIL", nullptr,
                    Join({{kSetRun}, kShutdownCalls}), "1/1/0"},
        OpenFailure{
            "OpenFileWhilePaused", "1/0/1", IDM_OPEN, "IAMMultiMediaStream::OpenFile=E_FAIL",
            kFormat,
            Join({{"IAMMultiMediaStream::OpenFile", "MessageBoxA", "IAMMultiMediaStream::Release"},
                  kShutdownCalls}),
            "1/1/1"},
        OpenFailure{"GetMediaStreamWhilePaused", "1/0/1", IDM_OPEN,
                    "IMultiMediaStream::GetMediaStream=E_FAIL", kBindFailed,
                    Join({{"IMultiMediaStream::GetMediaStream", "MessageBoxA",
                           "IAMMultiMediaStream::Release"},
                          kDisplayShutdown}),
                    "1/1/1"},
        OpenFailure{"QueryInterfaceWhilePaused", "1/0/1", IDM_OPEN,
                    "IMediaStream::QueryInterface=E_NOINTERFACE", kBindFailed,
                    Join({{"IMediaStream::QueryInterface", "MessageBoxA",
                           "IAMMultiMediaStream::Release", "IMediaStream::Release"},
                          kDisplayShutdown}),
                    "1/1/1"},
        OpenFailure{"RunWhilePaused", "1/0/1", IDM_OPEN, "IMultiMediaStream::SetState=E_FAIL",
                    nullptr, Join({{kSetRun}, kShutdownCalls}), "1/1/0"},
        OpenFailure{"RunAfterStoppingThePlayingStream", "1/1/0", IDM_OPEN,
                    "IMultiMediaStream::SetState#2=E_FAIL", nullptr,
                    Join({{kSetRun}, kShutdownCalls}), "1/1/0"},
        OpenFailure{
            "StartsOpenFile", "1/0/0", IDM_START, "IAMMultiMediaStream::OpenFile=E_FAIL", kFormat,
            Join({{"IAMMultiMediaStream::OpenFile", "MessageBoxA", "IAMMultiMediaStream::Release"},
                  kShutdownCalls}),
            "1/1/0"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

// Stop leaves paused set and pausedAt 0, so Start takes the resume case and
// runs the same stream from its start.
TEST_F(CommandEdgeTest, PauseStopStartResumesAtZero) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  Command(IDM_PAUSE);
  Command(IDM_STOP);
  ASSERT_EQ(Flags::Current(), Flags::Parse("1/0/1"));
  Forget();

  Command(IDM_START);

  EXPECT_EQ(CallSummary(), (CallList{"IMultiMediaStream::Seek(0)", kSetRun}));
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
  EXPECT_EQ(player.pausedAt, 0);
  PresentNextFrame();
  EXPECT_EQ(FrameOnScreen(), 0);
}

// The resumed stream goes on where it was paused, not from its start.
TEST_F(CommandEdgeTest, PauseThenStartGoesOnFromThePause) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  Command(IDM_PAUSE);
  const STREAM_TIME paused = player.pausedAt;

  Command(IDM_START);
  PresentNextFrame();

  EXPECT_EQ(CallSummary(), Join({kPauseSteps,
                                 {"IMultiMediaStream::Seek(" + std::to_string(paused) + ")",
                                  kSetRun, "IStreamSample::Update", "GetClientRect",
                                  "ClientToScreen", "ClientToScreen", "IDirectDrawSurface::Blt"}}));
  const int frame = FrameOnScreen();
  EXPECT_TRUE(frame == kLastBefore || frame == kFramesBefore) << "frame " << frame;
}

// Deactivation clears playing without touching the stream; Start then
// takes the open case and plays the movie from its start.
TEST_F(CommandEdgeTest, StartWhileInactiveOpensAgain) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  SendMessageA(player.hwndMain, WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_EQ(Flags::Current(), Flags::Parse("1/0/0"));
  Forget();

  Command(IDM_START);

  EXPECT_EQ(CallSummary(), kReopen);
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
  PresentNextFrame();
  EXPECT_EQ(FrameOnScreen(), 0);
}

// The end reported during Stop's presentation stops the stream and quits,
// and Stop goes on with its own last steps on the stream it still holds.
TEST_F(CommandEdgeTest, StopSeeingTheEndQuits) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  ASSERT_TRUE(winlayer::SetFaults("IStreamSample::Update=MS_S_ENDOFSTREAM"));

  Command(IDM_STOP);

  EXPECT_EQ(CallSummary(),
            (CallList{kSetStop, "IMultiMediaStream::Seek(0)", kSetRun, "IStreamSample::Update",
                      kSetStop, "PostQuitMessage", kSetStop}));
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/0/0"));
  EXPECT_EQ(player.pausedAt, 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(EveryReferenceHeld());
  EXPECT_TRUE(QuitPosted());
}

// A failed blit in Stop's presentation shuts the player down inside it;
// Stop's own last stop then has no stream to go to and is skipped.
TEST_F(CommandEdgeTest, StopWhoseBlitFailsSkipsItsLastStop) {
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse("1/1/0")));
  ASSERT_TRUE(winlayer::SetFaults("IDirectDrawSurface::Blt=E_FAIL"));
  const int releasedBefore = winlayer::ReleasedReferenceCalls();

  Command(IDM_STOP);

  CallList stepsUpToTheBlit(kStopSteps.begin(), kStopSteps.end() - 1);
  EXPECT_EQ(CallSummary(), Join({stepsUpToTheBlit, {"MessageBoxA"}, kShutdownCalls}));
  ExpectOneBox("Blt failed", "Error", MB_OK);
  // The box gave playing back to streamOpen; Stop's last step clears it.
  EXPECT_EQ(Flags::Current(), Flags::Parse("1/0/0"));
  EXPECT_EQ(player.pausedAt, 0);
  EXPECT_TRUE(EveryReferenceNull());
  EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedBefore);
}

class AfterShutdownTest : public CommandTest, public ::testing::WithParamInterface<Row> {};

// ShutdownPlayer empties the references and keeps the flags: a command the
// flags send to the stream skips the call and still changes the flags.
TEST_P(AfterShutdownTest, SkipsTheStreamCallsAndKeepsTheFlagChanges) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetUpState(Flags::Parse(row.before)));
  ShutdownPlayer();
  Forget();
  const int releasedBefore = winlayer::ReleasedReferenceCalls();

  EXPECT_EQ(Command(row.command), 0);

  EXPECT_EQ(CallSummary(), row.calls);
  EXPECT_EQ(Flags::Current(), Flags::Parse(row.after));
  ExpectPausedAt(row.pausedAt);
  EXPECT_EQ(FrameOnScreen(), row.frameShown);
  EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedBefore);
  EXPECT_TRUE(EveryReferenceNull());
  if (row.box != nullptr) {
    ExpectOneBox(row.box, "Error", MB_OK);
  } else {
    EXPECT_TRUE(Boxes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AfterShutdownTest,
    ::testing::Values(
        // Open skips its stop, and its open sequence, with nothing to open
        // the movie onto.
        Row{"1/1/1", IDM_OPEN, {}, "1/1/1", SavedTime::Unchanged, kLastBefore},
        Row{"1/0/1", IDM_START, {}, "1/1/0", SavedTime::Unchanged, kLastBefore},
        Row{"1/1/0", IDM_PAUSE, {}, "1/0/1", SavedTime::Unchanged, kLastBefore},
        Row{"1/1/1", IDM_STOP, {}, "1/0/1", SavedTime::Zero, kLastBefore}),
    RowName);

}  // namespace
