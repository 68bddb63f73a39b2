// InitDisplay run in-process on the headless layer: what it passes to
// DirectDraw, and each of its ten failing steps with the ShutdownPlayer
// that WinMain runs after it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display.h"
#include "player_fixture.h"
#include "window.h"

namespace {

// Formats a non-null address the way the trace prints it, in hexadecimal after 0x, so that
// expected lines can be built from live handles and fields. Null arguments appear in the trace as
// NULL and are written out literally in the expectations.
std::string Pointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
  return text;
}

// Starts each test with the main window made but the display not yet set up, so that InitDisplay
// is the first thing traced.
class DisplaySetupTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    CreateMainWindow();
    ASSERT_NE(player.hwndMain, nullptr);
    // TearDown requires this count to be unchanged, so a call counted at any point in the test
    // body fails the test, even where the body does not look at it.
    releasedCalls_ = winlayer::ReleasedReferenceCalls();
    // Drops the calls made while creating the window; the expected lists begin with InitDisplay's
    // own first call.
    Forget();
  }

  void TearDown() override {
    EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedCalls_);
    PlayerTest::TearDown();
  }

  // The program's own calls: what the window procedure passes on to the
  // default one while a box is open is not display setup's.
  static std::vector<std::string> SetupCallNames() {
    std::vector<std::string> names;
    for (const std::string& name : CallNames()) {
      if (name != "DefWindowProcA") {
        names.push_back(name);
      }
    }
    return names;
  }

  static std::vector<std::string> LinesOf(const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& line : Trace()) {
      // The opening parenthesis is part of the match, so a longer call name with the same
      // beginning is not taken.
      if (line.compare(0, name.size() + 1, name + "(") == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

 private:
  int releasedCalls_ = 0;
};

TEST_F(DisplaySetupTest, SucceedsWithoutABoxAndPassesTheDescriptionsAsDescribed) {
  // Asserted rather than expected, because the checks below dereference the surfaces that only a
  // successful setup leaves in player.
  ASSERT_EQ(InitDisplay(), S_OK);
  EXPECT_TRUE(winlayer::ShownMessageBoxes().empty());
  EXPECT_EQ(SetupCallNames(), kDisplaySetupCalls);
  EXPECT_EQ(winlayer::ScreenSize().cx, 640);
  EXPECT_EQ(winlayer::ScreenSize().cy, 480);

  // 108 bytes on 32-bit Windows; pointers make it larger elsewhere.
  const std::string size = "{dwSize=" + std::to_string(sizeof(DDSURFACEDESC));
  // The expected output arguments are the addresses of player's own fields, which shows that
  // InitDisplay has DirectDraw store each object straight into player. ShutdownPlayer can then
  // release it even when a later step fails.
  const std::string primaryOut = Pointer(&player.primarySurface);
  const std::string offscreenOut = Pointer(&player.offscreenSurface);
  // The first call describes the primary surface by its capabilities alone. In the second, dwFlags
  // 0x1007 combines DDSD_CAPS (0x1), DDSD_HEIGHT (0x2), DDSD_WIDTH (0x4) and DDSD_PIXELFORMAT
  // (0x1000), so the size and format fields count as well.
  EXPECT_EQ(LinesOf("IDirectDraw3::CreateSurface"),
            (std::vector<std::string>{
                "IDirectDraw3::CreateSurface(" + size +
                    ", dwFlags=0x1, dwHeight=0, dwWidth=0, "
                    "ddpfPixelFormat={dwSize=0, dwFlags=0x0, dwRGBBitCount=0, masks=0x0/0x0/0x0}, "
                    "ddsCaps=0x200}, " +
                    primaryOut + ", NULL) = 0x0",
                // The primary's size and pixel format as read back.
                "IDirectDraw3::CreateSurface(" + size +
                    ", dwFlags=0x1007, dwHeight=480, "
                    "dwWidth=640, ddpfPixelFormat={dwSize=32, dwFlags=0x40, dwRGBBitCount=32, "
                    "masks=0xff0000/0xff00/0xff}, ddsCaps=0x40}, " +
                    offscreenOut + ", NULL) = 0x0"}));
  EXPECT_EQ(LinesOf("IDirectDraw::SetDisplayMode"),
            std::vector<std::string>{"IDirectDraw::SetDisplayMode(640, 480, 32) = 0x0"});
  EXPECT_EQ(LinesOf("IDirectDrawClipper::SetHWnd"),
            std::vector<std::string>{"IDirectDrawClipper::SetHWnd(0x0, " +
                                     Pointer(player.hwndMain) + ") = 0x0"});
  // The count is asserted first because the next check indexes the first line.
  ASSERT_EQ(LinesOf("IDirectDrawFactory::CreateDirectDraw").size(), 1u);
  EXPECT_EQ(LinesOf("IDirectDrawFactory::CreateDirectDraw")[0],
            "IDirectDrawFactory::CreateDirectDraw(NULL, " + Pointer(GetDesktopWindow()) +
                ", 0x8, 0, NULL, " + Pointer(&player.ddraw) + ") = 0x0");

  // The off-screen surface has the primary's whole 32-byte pixel format.
  DDSURFACEDESC primary{};
  DDSURFACEDESC offscreen{};
  // The caller must fill in dwSize before GetSurfaceDesc; DirectDraw uses it to check the
  // structure.
  primary.dwSize = offscreen.dwSize = sizeof(DDSURFACEDESC);
  ASSERT_EQ(player.primarySurface->GetSurfaceDesc(&primary), DD_OK);
  ASSERT_EQ(player.offscreenSurface->GetSurfaceDesc(&offscreen), DD_OK);
  EXPECT_EQ(offscreen.dwWidth, primary.dwWidth);
  EXPECT_EQ(offscreen.dwHeight, primary.dwHeight);
  EXPECT_EQ(std::memcmp(&offscreen.ddpfPixelFormat, &primary.ddpfPixelFormat, 32), 0);
  EXPECT_NE(player.clipper, nullptr);

  // From here the trace holds only what ShutdownPlayer does. Its order matters: the COM objects go
  // first and CoUninitialize comes last.
  Forget();
  ShutdownPlayer();
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"IDirectDrawFactory::Release", "IDirectDrawSurface::Release",
                                      "IDirectDrawSurface::Release", "IDirectDrawClipper::Release",
                                      "IDirectDraw3::Release", "IDirectDraw::Release",
                                      "PostQuitMessage", "CoUninitialize"}));
  EXPECT_EQ(winlayer::LiveComObjects(), 0);
}

// One way for setup to fail, with what must follow. The test derives the expected setup calls from
// call, and the expected shutdown calls from releases.
struct FailingStep {
  const char* name;
  // Written as call=status, which affects the call by name; #1 or #2 after the name picks one
  // occurrence, needed for CreateSurface because setup calls it once for each surface.
  const char* fault;
  // Index in kDisplaySetupCalls of the call that fails.
  std::size_t call;
  const char* text;
  // Only the releases, in ShutdownPlayer's order; the test itself appends PostQuitMessage and
  // CoUninitialize, which follow in every row.
  std::vector<std::string> releases;
};

// GoogleTest finds this by argument type and names the fault in its messages instead of dumping
// the row's bytes.
void PrintTo(const FailingStep& step, std::ostream* out) { *out << step.fault; }

class DisplaySetupFailure : public DisplaySetupTest,
                            public ::testing::WithParamInterface<FailingStep> {};

TEST_P(DisplaySetupFailure, ShowsOneBoxMakesNoLaterStepAndShutdownReleasesWhatIsHeld) {
  const FailingStep& step = GetParam();
  ASSERT_TRUE(winlayer::SetFaults(step.fault));
  // The result is E_FAIL whatever status was injected: DDERR_UNSUPPORTEDMODE and the success
  // status 1 both end up here.
  EXPECT_EQ(InitDisplay(), E_FAIL);

  // The end is one past the failing call, so that call is included: for SurfaceDesc, call 7 gives
  // entries 0 to 7, eight names, and then the box. Any step attempted after the failure would show
  // as an extra name.
  std::vector<std::string> expected(kDisplaySetupCalls.begin(),
                                    kDisplaySetupCalls.begin() + step.call + 1);
  expected.push_back("MessageBoxA");
  EXPECT_EQ(SetupCallNames(), expected);
  ASSERT_EQ(winlayer::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(winlayer::ShownMessageBoxes()[0].text, step.text);
  EXPECT_EQ(winlayer::ShownMessageBoxes()[0].caption, "Error");
  EXPECT_EQ(winlayer::ShownMessageBoxes()[0].type, UINT{MB_OK});
  ASSERT_EQ(LinesOf("MessageBoxA").size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix stops at the closing parenthesis and leaves the box's return value open.
  EXPECT_EQ(LinesOf("MessageBoxA")[0].rfind("MessageBoxA(" + Pointer(player.hwndMain) + ", \"" +
                                                step.text + "\", \"Error\", 0x0)",
                                            0),
            0u)
      << "owned by the main window";

  Forget();
  // Shutdown has to run without injected failures, so that its trace depends only on what setup
  // left behind.
  winlayer::ClearFaults();
  ShutdownPlayer();
  std::vector<std::string> releases = step.releases;
  releases.push_back("PostQuitMessage");
  releases.push_back("CoUninitialize");
  // An exact match shows both that each held object is released and that no release is attempted
  // for one that was never made.
  EXPECT_EQ(CallNames(), releases);
  EXPECT_EQ(winlayer::LiveComObjects(), 0);
}

const std::string kFactory = "IDirectDrawFactory::Release";
// The primary and off-screen surfaces trace under the same name, so the lists tell them apart only
// by count: one after SurfaceDesc fails, two once both exist.
const std::string kSurface = "IDirectDrawSurface::Release";
const std::string kClipper = "IDirectDrawClipper::Release";
const std::string kDdraw3 = "IDirectDraw3::Release";
const std::string kDdraw = "IDirectDraw::Release";

// The rows follow setup's order, and releases grows as objects come into being. A step that fails
// to create its object adds nothing for it: the DirectDraw3 row releases the factory and
// IDirectDraw but no IDirectDraw3. SetClipper and SetHWnd create nothing, so their lists are the
// same. A new setup step shifts the call index of every row after it.
INSTANTIATE_TEST_SUITE_P(
    EachStep, DisplaySetupFailure,
    ::testing::Values(
        FailingStep{
            "Factory", "CoCreateInstance=E_FAIL", 1, "Couldn't create DirectDrawFactory", {}},
        FailingStep{"DirectDraw",
                    "IDirectDrawFactory::CreateDirectDraw=E_FAIL",
                    3,
                    "Couldn't create DirectDraw object",
                    {kFactory}},
        FailingStep{"DirectDraw3",
                    "IDirectDraw::QueryInterface=E_NOINTERFACE",
                    4,
                    "Couldn't get IDirectDraw3",
                    {kFactory, kDdraw}},
        FailingStep{"DisplayMode",
                    "IDirectDraw::SetDisplayMode=DDERR_UNSUPPORTEDMODE",
                    5,
                    "Couldn't set display mode",
                    {kFactory, kDdraw3, kDdraw}},
        // A success status from the mode switch fails just the same.
        FailingStep{"DisplayModeSuccessStatus",
                    "IDirectDraw::SetDisplayMode=1",
                    5,
                    "Couldn't set display mode",
                    {kFactory, kDdraw3, kDdraw}},
        FailingStep{"PrimarySurface",
                    "IDirectDraw3::CreateSurface#1=E_FAIL",
                    6,
                    "Couldn't create Primary Surface",
                    {kFactory, kDdraw3, kDdraw}},
        FailingStep{"SurfaceDesc",
                    "IDirectDrawSurface::GetSurfaceDesc=DDERR_INVALIDPARAMS",
                    7,
                    "Couldn't GetSurfaceDesc",
                    {kFactory, kSurface, kDdraw3, kDdraw}},
        FailingStep{"OffscreenSurface",
                    "IDirectDraw3::CreateSurface#2=E_OUTOFMEMORY",
                    8,
                    "Couldn't create Offscreen Surface",
                    {kFactory, kSurface, kDdraw3, kDdraw}},
        FailingStep{"Clipper",
                    "IDirectDraw3::CreateClipper=E_FAIL",
                    9,
                    "Couldn't create Clipper",
                    {kFactory, kSurface, kSurface, kDdraw3, kDdraw}},
        FailingStep{"SetClipper",
                    "IDirectDrawSurface::SetClipper=E_FAIL",
                    10,
                    "Call to SetClipper failed",
                    {kFactory, kSurface, kSurface, kClipper, kDdraw3, kDdraw}},
        FailingStep{"SetHWnd",
                    "IDirectDrawClipper::SetHWnd=DDERR_INVALIDPARAMS",
                    11,
                    "Call to SetHWnd failed",
                    {kFactory, kSurface, kSurface, kClipper, kDdraw3, kDdraw}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
