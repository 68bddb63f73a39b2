// Start-up, the message loop, the window procedure and the shutdown.
#include <algorithm>
#include <cstdio>
#include <regex>

#include "command_ids.h"
#include "display.h"
#include "player_fixture.h"
#include "window.h"

namespace {

// The result the trace shows for the first line of that call.
std::string ResultOf(const std::vector<std::string>& trace, const std::string& name) {
  for (const std::string& line : trace) {
    // Matching from position 0 with the "(" included keeps a name from hitting a longer one:
    // "GetMessage" does not match a "GetMessageA(" line.
    if (line.rfind(name + "(", 0) == 0) {
      // The search runs from the right, so an " = " inside a quoted argument is not taken for the
      // separator. The line must carry a result; PostQuitMessage has none and is compared through
      // LineOf.
      return line.substr(line.rfind(" = ") + 3);
    }
  }
  return "";
}

std::string LineOf(const std::vector<std::string>& trace, const std::string& name) {
  for (const std::string& line : trace) {
    if (line.rfind(name + "(", 0) == 0) {
      return line;
    }
  }
  // A call that was never made gives an empty line, so the caller's comparison fails with a
  // readable message.
  return "";
}

// A handle as the trace writes it.
std::string HandleText(const void* handle) {
  // Room for "0x", sixteen hex digits and the terminator. A null handle would come out as 0x0,
  // whereas the trace writes a null argument as NULL, so pass live handles only.
  char text[32];
  std::snprintf(text, sizeof(text), "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

class SpineTest : public PlayerTest {
 protected:
  // Runs display setup with the given fault, then forgets its trace.
  void SetUpDisplayWith(const std::string& fault) {
    ASSERT_NE(CreateMainWindow(), nullptr);
    // The fault is set after the window exists and cleared before returning, so it can only hit
    // display setup and not the shutdown under test.
    winlayer::SetFaults(fault);
    InitDisplay();
    winlayer::ClearFaults();
    Forget();
  }
};

TEST_F(SpineTest, StartUpRegistersTheClassAndCreatesTheWindowAsDescribed) {
  // An instance value that stands out, so that it can be recognised in both the class registration
  // and the window creation.
  ASSERT_EQ(WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, (LPSTR) "", SW_SHOWDEFAULT), 0);
  std::vector<std::string> trace = Trace();

  // Handles are not known beforehand, so the expected line borrows the result from the trace. This
  // checks the arguments only; the results are checked against 0x0 below.
  EXPECT_EQ(LineOf(trace, "GetStockObject"),
            "GetStockObject(4) = " + ResultOf(trace, "GetStockObject"));
  EXPECT_EQ(LineOf(trace, "LoadCursorA"),
            "LoadCursorA(NULL, #32512) = " + ResultOf(trace, "LoadCursorA"));
  std::string brush = ResultOf(trace, "GetStockObject");
  std::string cursor = ResultOf(trace, "LoadCursorA");
  EXPECT_NE(brush, "0x0");
  EXPECT_NE(cursor, "0x0");
  // The procedure's address and the returned value vary and are matched as any hex number. The
  // brush and cursor are spliced in from the earlier results, which proves that the class uses
  // those very handles.
  EXPECT_TRUE(std::regex_match(
      LineOf(trace, "RegisterClassA"),
      std::regex("RegisterClassA\\(\\{style=0x3, lpfnWndProc=0x[0-9a-f]+, cbClsExtra=0, "
                 "cbWndExtra=0, hInstance=0x400000, hIcon=NULL, hCursor=" +
                 cursor + ", hbrBackground=" + brush +
                 ", lpszMenuName=NULL, lpszClassName=\"Orvane Fast Intro by Pimbal/Dorrik\"\\}\\) "
                 "= 0x[0-9a-f]+")))
      << LineOf(trace, "RegisterClassA");
  EXPECT_TRUE(std::regex_match(
      LineOf(trace, "CreateWindowExA"),
      std::regex("CreateWindowExA\\(0x8, \"Orvane Fast Intro by Pimbal/Dorrik\", \"Orvane Fast "
                 "Intro by Pimbal/Dorrik\", 0x90000000, 0, 0, 640, 480, NULL, NULL, 0x400000, "
                 "NULL\\) = 0x[0-9a-f]+")))
      << LineOf(trace, "CreateWindowExA");
  std::string window = ResultOf(trace, "CreateWindowExA");
  // WinMain was given SW_SHOWDEFAULT, which is 10, yet 1 is expected here: the caller's show
  // command is not passed on.
  EXPECT_EQ(LineOf(trace, "ShowWindow"),
            "ShowWindow(" + window + ", 1) = " + ResultOf(trace, "ShowWindow"));
  EXPECT_EQ(LineOf(trace, "PostMessageA"), "PostMessageA(" + window + ", 273, 1001, 0) = 0x1");
}

TEST_F(SpineTest, StartUpRunsInOrderAndEndsWithExitCodeZero) {
  // No movie here: the Open command fails, which ends the program.
  ASSERT_EQ(WinMain(NULL, NULL, (LPSTR) "", SW_SHOWDEFAULT), 0);
  // The window procedure hands the creation and painting messages on.
  std::vector<std::string> calls = CallNames();
  // Removes them wherever they stand, since their number depends on the messages that window
  // creation brings. The rest keeps its order for the prefix comparison.
  std::erase(calls, "DefWindowProcA");
  std::vector<std::string> startUp = StartUpCalls();
  startUp.insert(startUp.end(),
                 {"PeekMessageA", "GetMessageA", "TranslateMessage", "DispatchMessageA"});
  // Must hold before the next line, which would otherwise form an iterator past the end of calls.
  ASSERT_GE(calls.size(), startUp.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + startUp.size()), startUp);
  // The loop's last pass takes the quit message.
  EXPECT_EQ(calls.back(), "GetMessageA");
  EXPECT_EQ(winlayer::ShownMessageBoxes().size(), 1u);
}

TEST_F(SpineTest, FailedWindowCreationShowsOneOwnerlessBoxAndDoesNothingElse) {
  winlayer::SetFaults("CreateWindowExA=0");
  ASSERT_EQ(WinMain(NULL, NULL, (LPSTR) "", SW_SHOWDEFAULT), 0);

  std::vector<std::string> trace = Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "MessageBoxA(NULL, \"Couldn't create window.\", \"Error\", 0x0) = 0x1");
  // The comparison is exact, so it also rules out ShowWindow, the message loop and any shutdown
  // call after the failure.
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"GetStockObject", "LoadCursorA", "RegisterClassA",
                                      "CreateWindowExA", "MessageBoxA"}));
  ASSERT_EQ(winlayer::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(winlayer::ComInitializations(), 0);
  // The display mode was never touched: the screen keeps the desktop's size.
  EXPECT_EQ(winlayer::ScreenSize().cx, 1024);
}

// One point at which display setup stops and the Release calls that shutdown must then make, in
// order. An empty displayFault lets the setup run to its end.
struct ShutdownCase {
  const char* name;
  const char* displayFault;  // where display setup stops
  std::vector<std::string> releases;
};

class ShutdownTest : public SpineTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, ReleasesWhatIsHeldInItsOrderThenQuitsAndUninitialises) {
  SetUpDisplayWith(GetParam().displayFault);
  ShutdownPlayer();

  std::vector<std::string> expected = GetParam().releases;
  expected.push_back("PostQuitMessage");
  expected.push_back("CoUninitialize");
  // The trace names interfaces, not objects, so two surfaces show as two equal entries. The object
  // count below is what proves that no reference is left over.
  EXPECT_EQ(CallNames(), expected);
  EXPECT_EQ(LineOf(Trace(), "PostQuitMessage"), "PostQuitMessage(0)");
  EXPECT_EQ(player.ddFactory, nullptr);
  EXPECT_EQ(player.ddraw, nullptr);
  EXPECT_EQ(player.clipper, nullptr);
  EXPECT_EQ(winlayer::LiveComObjects(), 0);
  EXPECT_EQ(winlayer::ComInitializations(), 0);
}

// Each case gets further through the setup than the one before. With "#2" the second CreateSurface
// fails, so one surface is released; the full setup releases two and the clipper as well.
INSTANTIATE_TEST_SUITE_P(
    HeldReferences, ShutdownTest,
    ::testing::Values(ShutdownCase{"NothingHeld", "CoCreateInstance=E_FAIL", {}},
                      ShutdownCase{"FactoryAndDirectDraw",
                                   "IDirectDraw::SetDisplayMode=E_FAIL",
                                   {"IDirectDrawFactory::Release", "IDirectDraw3::Release",
                                    "IDirectDraw::Release"}},
                      ShutdownCase{"UpToThePrimarySurface",
                                   "IDirectDraw3::CreateSurface#2=E_FAIL",
                                   {"IDirectDrawFactory::Release", "IDirectDrawSurface::Release",
                                    "IDirectDraw3::Release", "IDirectDraw::Release"}},
                      ShutdownCase{"TheWholeDisplay",
                                   "",
                                   {"IDirectDrawFactory::Release", "IDirectDrawSurface::Release",
                                    "IDirectDrawSurface::Release", "IDirectDrawClipper::Release",
                                    "IDirectDraw3::Release", "IDirectDraw::Release"}}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return info.param.name; });

TEST_F(SpineTest, ShutdownKeepsTheFlagsAndASecondOneReleasesNothing) {
  SetUpDisplayWith("");
  // Set by hand to non-zero values with no movie open, so a shutdown that reset any of them would
  // be noticed.
  player.streamOpen = 1;
  player.playing = 1;
  player.paused = 1;
  player.pausedAt = 4242;
  player.sourceRect = RECT{0, 0, 320, 240};
  player.screenRect = RECT{0, 0, 640, 480};
  HWND window = player.hwndMain;
  player.hInstance = reinterpret_cast<HINSTANCE>(0x400000);

  ShutdownPlayer();
  Forget();
  ShutdownPlayer();

  // The second run finds null pointers and releases nothing, but it still quits and uninitialises:
  // those two calls do not depend on what is held.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"PostQuitMessage", "CoUninitialize"}));
  EXPECT_EQ(player.streamOpen, 1);
  EXPECT_EQ(player.playing, 1);
  EXPECT_EQ(player.paused, 1);
  EXPECT_EQ(player.pausedAt, 4242);
  EXPECT_EQ(player.sourceRect.right, 320);
  EXPECT_EQ(player.screenRect.bottom, 480);
  EXPECT_EQ(player.hwndMain, window);
  EXPECT_EQ(player.hInstance, reinterpret_cast<HINSTANCE>(0x400000));
  EXPECT_EQ(player.primarySurface, nullptr);
  EXPECT_EQ(player.offscreenSurface, nullptr);
  EXPECT_EQ(player.ddraw3, nullptr);
}

TEST_F(SpineTest, ActivationFollowsTheOpenMovieAndMakesNoCall) {
  HWND window = CreateMainWindow();
  struct Case {
    int streamOpen;
    int paused;
    WPARAM wParam;
    int playing;
  };
  // The last two rows set the high word. MAKEWPARAM(WA_INACTIVE, 1) is 0x10000, non-zero as a
  // whole, yet must count as inactive, so only the low word may decide. The paused row shows that
  // activation sets playing without ending the pause.
  const Case cases[] = {
      {0, 0, WA_INACTIVE, 0},
      {0, 0, WA_ACTIVE, 0},
      {0, 0, WA_CLICKACTIVE, 0},
      {1, 0, WA_INACTIVE, 0},
      {1, 0, WA_ACTIVE, 1},
      {1, 0, WA_CLICKACTIVE, 1},
      {1, 1, WA_ACTIVE, 1},
      {1, 0, MAKEWPARAM(WA_INACTIVE, 1), 0},
      {1, 0, MAKEWPARAM(WA_ACTIVE, 1), 1},
  };
  for (const Case& c : cases) {
    player.streamOpen = c.streamOpen;
    player.paused = c.paused;
    // Starts from the opposite of the expected value, so a handler that leaves the flag alone
    // fails in every row.
    player.playing = 1 - c.playing;
    Forget();
    EXPECT_EQ(MainWndProc(window, WM_ACTIVATE, c.wParam, 0), 0);
    EXPECT_EQ(player.playing, c.playing) << "streamOpen " << c.streamOpen << " wParam " << c.wParam;
    EXPECT_EQ(player.paused, c.paused);
    EXPECT_TRUE(CallNames().empty());
  }
}

TEST_F(SpineTest, CommandsAreMatchedOnTheWholeWParam) {
  HWND window = CreateMainWindow();
  // Unlike activation, a set high word must prevent a match here. The last value equals IDM_OPEN
  // in its low 32 bits and catches a comparison that cuts the WPARAM short.
  for (WPARAM wParam : {MAKEWPARAM(IDM_OPEN, 1), MAKEWPARAM(IDM_EXIT, 0x8000), WPARAM{999},
                        WPARAM{1006}, WPARAM{IDM_OPEN} + (WPARAM{1} << 32)}) {
    Forget();
    EXPECT_EQ(MainWndProc(window, WM_COMMAND, wParam, 0), 0);
    EXPECT_TRUE(CallNames().empty()) << wParam;
    EXPECT_EQ(player.streamOpen, 0);
  }
}

TEST_F(SpineTest, OtherMessagesReturnWhatTheDefaultProcedureReturned) {
  HWND window = CreateMainWindow();
  Forget();
  // A result that a fixed return of 0 or 1 could not imitate, which shows that the value is passed
  // through.
  winlayer::SetFaults("DefWindowProcA=0x1234");
  EXPECT_EQ(MainWndProc(window, WM_USER + 5, 7, 9), 0x1234);
  winlayer::ClearFaults();
  EXPECT_EQ(MainWndProc(window, WM_NCCREATE, 0, 0), DefWindowProcA(window, WM_NCCREATE, 0, 0));
  std::vector<std::string> trace = Trace();
  ASSERT_FALSE(trace.empty());
  // The first trace line is the WM_USER + 5 call, 1024 + 5 = 1029. Its result is cut off so that
  // only the forwarded arguments are compared.
  EXPECT_EQ(trace.front().substr(0, trace.front().find(" = ")),
            "DefWindowProcA(" + HandleText(window) + ", 1029, 7, 9)");
}

TEST_F(SpineTest, EachDestroyRunsTheShutdown) {
  HWND window = CreateMainWindow();
  Forget();
  EXPECT_EQ(MainWndProc(window, WM_DESTROY, 0, 0), 0);
  EXPECT_EQ(MainWndProc(window, WM_DESTROY, 0, 0), 0);
  // Display setup never ran, so there is nothing to release, and the pair of calls appears once
  // for each message: no flag holds back the second run.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"PostQuitMessage", "CoUninitialize",
                                                   "PostQuitMessage", "CoUninitialize"}));
}

TEST_F(SpineTest, ACloseRequestDestroysTheWindowAndEndsTheLoop) {
  MakeMovie("--size 320x240 --rate 25 --seconds 4");
  // Arrives behind the posted Open command: the movie is playing by then.
  winlayer::InjectCloseRequest();
  ASSERT_EQ(WinMain(NULL, NULL, (LPSTR) "", SW_SHOWDEFAULT), 0);

  std::vector<std::string> calls = CallNames();
  auto close = std::find(calls.begin(), calls.end(), "DefWindowProcA");
  ASSERT_NE(close, calls.end());
  EXPECT_NE(std::find(close, calls.end(), "IAMMultiMediaStream::Release"), calls.end());
  EXPECT_NE(std::find(close, calls.end(), "IDirectDraw::Release"), calls.end());
  EXPECT_EQ(calls.back(), "GetMessageA");
  // Shutdown leaves hwndMain as it was, so the handle is still stored but no longer names a
  // window.
  EXPECT_FALSE(IsWindow(player.hwndMain));
  // Shutdown does not clear this flag either, so 1 here proves that the movie had been opened
  // before the close.
  EXPECT_EQ(player.streamOpen, 1);
}

}  // namespace
