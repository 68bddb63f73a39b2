// IDirectDrawSurface::Blt onto the screen: stretching, clipping to the
// window and the screen, and refusals that leave every pixel as it was.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "ddraw_fixture.h"

namespace {

// The mode set for each test. kScreen and kFull repeat these numbers and have to change with them.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// Never a source pixel: those have a zero top byte.
constexpr std::uint32_t kGuard = 0xA5C3E1F0;

// Every source pixel tells where it came from.
std::uint32_t SourcePixel(int x, int y) {
  // Twelve bits for each coordinate: (17, 5) gives 0x5011. Values are distinct for coordinates
  // below 4096, so a pixel taken from the wrong place can't pass for the right one.
  return static_cast<std::uint32_t>((y & 0xFFF) << 12 | (x & 0xFFF));
}

// Rectangles that lie apart give an inverted result, not an empty one: {700, 0, 1340, 480} against
// the screen has left 700 and right 640. Callers have to test for that.
RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Right and bottom edges are outside, so an empty or inverted rectangle contains no pixel.
bool Inside(const RECT& rect, int x, int y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// The nearest-neighbour stretch of `from` over `to`, pixel by pixel.
std::uint32_t Expected(const RECT& from, const RECT& to, int x, int y) {
  // Widened before subtracting: a rectangle from INT_MIN to INT_MAX is 4294967295 wide, too much
  // for 32 bits.
  std::int64_t toWidth = std::int64_t{to.right} - to.left;
  std::int64_t toHeight = std::int64_t{to.bottom} - to.top;
  // Measured from the edge of the whole destination, even where that lies off the screen, so
  // clipping doesn't shift the picture. With 320 source columns over -201 to 439, screen column 0
  // shows source column 201 * 320 / 640 = 100, rounded down. The destination must not be empty, or
  // this divides by zero.
  std::int64_t sourceX =
      from.left + (x - std::int64_t{to.left}) * (from.right - from.left) / toWidth;
  std::int64_t sourceY =
      from.top + (y - std::int64_t{to.top}) * (from.bottom - from.top) / toHeight;
  return SourcePixel(static_cast<int>(sourceX), static_cast<int>(sourceY));
}

// RECT has no comparison of its own; as text, two can be compared and a mismatch is readable.
std::string Describe(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}

class BlitTest : public DirectDrawTest {
 protected:
  // The mode is set before the primary is created, so the surface has the screen's size. The guard
  // then covers it all, and a pixel still holding it was not written.
  void SetUp() override {
    DirectDrawTest::SetUp();
    ASSERT_EQ(ddraw->SetDisplayMode(kScreenWidth, kScreenHeight, 32), DD_OK);
    primary = CreatePrimary();
    ASSERT_NE(primary, nullptr);
    FillScreen(kGuard);
  }

  void TearDown() override {
    Drop(source);
    Drop(clipper);
    Drop(primary);
    // Null when the test made no window or has destroyed it itself.
    if (window != nullptr) {
      DestroyWindow(window);
    }
    DirectDrawTest::TearDown();
  }

  // Stores the surface in `source`, which TearDown drops, so a test calls this once; a second call
  // would lose the first surface. A failed ASSERT in here leaves only this helper, and the test
  // goes on.
  void MakeSource(int width, int height, const DDPIXELFORMAT& format = ScreenFormat()) {
    DDSURFACEDESC desc = OffscreenDescription(width, height);
    // The flag is what makes the format field count; without it the description names no format.
    desc.dwFlags |= DDSD_PIXELFORMAT;
    desc.ddpfPixelFormat = format;
    ASSERT_EQ(ddraw3->CreateSurface(&desc, &source, nullptr), DD_OK);
    winlayer::ddraw::SurfaceView view = View(source);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        PixelAt(view, x, y) = SourcePixel(x, y);
      }
    }
  }

  // A window placed with MoveWindow, as a program would move its own, and
  // a clipper on the primary bound to it.
  void ClipToWindow(const RECT& placement) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "ddraw test";
    // Not checked: if the class is already registered, creating the window still finds it.
    RegisterClassA(&windowClass);
    window = CreateWindowExA(WS_EX_TOPMOST, "ddraw test", "ddraw test", WS_POPUP | WS_VISIBLE, 0, 0,
                             kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // MoveWindow takes a size instead of the far corner: {320, 0, 960, 480} becomes 640 by 480 at
    // (320, 0).
    ASSERT_TRUE(MoveWindow(window, placement.left, placement.top, placement.right - placement.left,
                           placement.bottom - placement.top, TRUE));
    ASSERT_EQ(ddraw3->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  }

  void FillScreen(std::uint32_t value) {
    winlayer::ddraw::SurfaceView screen = View(primary);
    for (int y = 0; y < screen.height; ++y) {
      // Filled row by row because the rows of a surface need not follow each other directly in
      // memory.
      std::fill_n(&PixelAt(screen, 0, y), screen.width, value);
    }
  }

  // Every pixel in `written` is the stretch of `from` over `to`; every other
  // one still holds the guard.
  void ExpectScreen(const RECT& from, const RECT& to, const RECT& written) {
    winlayer::ddraw::SurfaceView screen = View(primary);
    int wrong = 0;
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x) {
        // Expected() runs only for pixels inside `written`. Refused cases pass an empty `written`,
        // so their empty or inverted destinations never reach its division.
        std::uint32_t expected = Inside(written, x, y) ? Expected(from, to, x, y) : kGuard;
        // Counts every wrong pixel but describes just the first five; a blit gone wrong could
        // otherwise print 307200 messages.
        if (PixelAt(screen, x, y) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex
                        << PixelAt(screen, x, y) << ", not 0x" << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels wrong";
  }

  // The last rectangle is empty, so the first two are never used and every pixel must hold the
  // guard.
  void ExpectUntouched() { ExpectScreen(RECT{0, 0, 1, 1}, RECT{0, 0, 1, 1}, RECT{}); }

  IDirectDrawSurface* primary = nullptr;
  IDirectDrawSurface* source = nullptr;
  IDirectDrawClipper* clipper = nullptr;
  HWND window = nullptr;
};

// One blit onto the primary and its result. With a window given, a clipper is bound to it; without
// one, the destination itself has to lie within the screen.
struct BlitCase {
  const char* name;
  SIZE source;
  std::optional<RECT> from;  // none: the whole source
  std::optional<RECT> to;    // none: the whole screen
  std::optional<RECT> window;
  HRESULT expected;
};

// Lets the test framework print a case by its name instead of its bytes.
void PrintTo(const BlitCase& c, std::ostream* out) { *out << c.name; }

class BlitCases : public BlitTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(BlitCases, WritesTheStretchInsideTheClipAndNothingElse) {
  const BlitCase& c = GetParam();
  MakeSource(c.source.cx, c.source.cy);
  if (c.window) {
    ClipToWindow(*c.window);
  }
  RECT from = c.from.value_or(RECT{0, 0, c.source.cx, c.source.cy});
  RECT to = c.to.value_or(RECT{0, 0, kScreenWidth, kScreenHeight});
  const long presents = winlayer::PresentCount();

  // The call gets copies, so a rectangle it changed, by clipping in place for example, would show
  // up below.
  RECT fromArgument = from;
  RECT toArgument = to;
  // A missing rectangle is passed as null, not as its full-size equal, so the defaults inside Blt
  // are tested as well.
  ASSERT_EQ(primary->Blt(c.to ? &toArgument : nullptr, source, c.from ? &fromArgument : nullptr,
                         DDBLT_WAIT, nullptr),
            c.expected);
  EXPECT_EQ(Describe(fromArgument), Describe(from)) << "the rectangles are the caller's";
  EXPECT_EQ(Describe(toArgument), Describe(to));

  // Stays empty when the call should fail, which makes the check below demand an untouched screen.
  RECT written{};
  if (SUCCEEDED(c.expected)) {
    written = Intersect(to, RECT{0, 0, kScreenWidth, kScreenHeight});
    if (c.window) {
      written = Intersect(written, *c.window);
    }
  }
  // False for rectangles that lie apart, whose intersection comes out inverted. Such a blit still
  // succeeds, but it must write nothing and present nothing.
  bool anything = written.right > written.left && written.bottom > written.top;
  ExpectScreen(from, to, anything ? written : RECT{});
  EXPECT_EQ(winlayer::PresentCount(), presents + (anything ? 1 : 0));
}

constexpr SIZE kHalf{320, 240};
constexpr SIZE kFull{640, 480};
// Divides neither 640 nor 480 evenly, so the stretch has to round at most pixels.
constexpr SIZE kOdd{333, 444};
constexpr RECT kScreen{0, 0, 640, 480};
// The same value as kNoWindow; the two names only show which field of a case is being left out.
constexpr std::nullopt_t kWhole = std::nullopt;
constexpr std::nullopt_t kNoWindow = std::nullopt;

// Destinations within the screen and no clipper. In "Shrunk", 640 columns go into 213, so the
// second column written, x = 11, shows source column 640 / 213 = 3. The lambda turns each name
// into part of a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Stretches, BlitCases,
    ::testing::Values(
        BlitCase{"Doubled", kHalf, kWhole, kScreen, kNoWindow, DD_OK},
        BlitCase{"OneToOne", kFull, kWhole, kWhole, kNoWindow, DD_OK},
        BlitCase{"OddStretch", kOdd, kWhole, kScreen, kNoWindow, DD_OK},
        BlitCase{"Shrunk", kFull, kWhole, RECT{10, 20, 223, 180}, kNoWindow, DD_OK},
        BlitCase{"WiderOnly", kHalf, kWhole, RECT{0, 0, 640, 240}, kNoWindow, DD_OK},
        BlitCase{"PartOfTheSourceDoubled", kFull, RECT{11, 7, 331, 247}, kScreen, kNoWindow, DD_OK},
        BlitCase{"OntoPartOfTheScreen", kHalf, kWhole, RECT{101, 33, 421, 273}, kNoWindow, DD_OK},
        BlitCase{"OnePixelOverTheScreen", SIZE{1, 1}, kWhole, kScreen, kNoWindow, DD_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// Destinations that reach past the clip: only part is written, at the scale of the whole. In
// "WindowHalfOffTheRight" the screen's last column, 639, shows source column 319 * 320 / 640 =
// 159. In "DestinationAsFarAsItGoes" the screen is so small a part of the middle that all of it
// shows the one source pixel (166, 222), and the sums need 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Clipped, BlitCases,
    ::testing::Values(BlitCase{"WindowHalfOffTheRight", kHalf, kWhole, RECT{320, 0, 960, 480},
                               RECT{320, 0, 960, 480}, DD_OK},
                      // Odd offsets into the doubled picture, on both axes.
                      BlitCase{"WindowOffTheTopLeftByOddAmounts", kHalf, kWhole,
                               RECT{-201, -101, 439, 379}, RECT{-201, -101, 439, 379}, DD_OK},
                      BlitCase{"WindowHalfOffTheBottomOneToOne", kFull, kWhole,
                               RECT{0, 240, 640, 720}, RECT{0, 240, 640, 720}, DD_OK},
                      BlitCase{"OddStretchOffTwoEdges", kOdd, kWhole, RECT{-100, 50, 540, 530},
                               RECT{-100, 50, 540, 530}, DD_OK},
                      BlitCase{"WindowSmallerThanTheDestination", kHalf, kWhole, kScreen,
                               RECT{100, 100, 301, 251}, DD_OK},
                      BlitCase{"WindowOffTheScreen", kHalf, kWhole, RECT{700, 0, 1340, 480},
                               RECT{700, 0, 1340, 480}, DD_OK},
                      BlitCase{"DestinationAsFarAsItGoes", kOdd, kWhole,
                               RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kScreen, DD_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused outright, with the screen left as it was. {320, 0, 960, 480} fails here and succeeds
// among the clipped cases: a destination may leave the screen only with a clipper. Empty
// destinations and sources reaching outside their surface fail with a clipper too.
INSTANTIATE_TEST_SUITE_P(
    BadRectangles, BlitCases,
    ::testing::Values(BlitCase{"EmptyDestination", kHalf, kWhole, RECT{10, 10, 10, 20}, kNoWindow,
                               DDERR_INVALIDRECT},
                      BlitCase{"InvertedDestination", kHalf, kWhole, RECT{10, 30, 20, 20},
                               kNoWindow, DDERR_INVALIDRECT},
                      BlitCase{"InvertedSource", kHalf, RECT{20, 0, 10, 10}, kScreen, kNoWindow,
                               DDERR_INVALIDRECT},
                      BlitCase{"SourcePastItsRight", kHalf, RECT{0, 0, 321, 240}, kScreen,
                               kNoWindow, DDERR_INVALIDRECT},
                      BlitCase{"SourceAboveItsTop", kHalf, RECT{0, -1, 320, 240}, kScreen,
                               kNoWindow, DDERR_INVALIDRECT},
                      BlitCase{"SourceFarOutside", kHalf, RECT{INT_MAX - 10, 0, INT_MAX, 10},
                               kScreen, kNoWindow, DDERR_INVALIDRECT},
                      BlitCase{"OffTheScreenWithoutClipper", kHalf, kWhole, RECT{320, 0, 960, 480},
                               kNoWindow, DDERR_INVALIDRECT},
                      BlitCase{"HugeWithoutClipper", kHalf, kWhole,
                               RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kNoWindow,
                               DDERR_INVALIDRECT},
                      BlitCase{"EmptyDestinationWithClipper", kHalf, kWhole, RECT{10, 10, 10, 20},
                               kScreen, DDERR_INVALIDRECT},
                      BlitCase{"SourceOutsideWithClipper", kHalf, RECT{0, 0, 320, 241}, kScreen,
                               kScreen, DDERR_INVALIDRECT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlitTest, BadSourcesAndRequestsWriteNothing) {
  MakeSource(320, 240);
  IDirectDrawSurface* swapped = nullptr;
  DDSURFACEDESC desc = OffscreenDescription(320, 240);
  desc.dwFlags |= DDSD_PIXELFORMAT;
  // As deep as the screen's format, but with red in the low byte and blue in the third. Copying it
  // unconverted would exchange the colours, so it has to be refused.
  desc.ddpfPixelFormat = Format32(DDPF_RGB, 0xFF, 0xFF00, 0xFF0000);
  ASSERT_EQ(ddraw3->CreateSurface(&desc, &swapped, nullptr), DD_OK);
  alignas(8) unsigned char effects[128] = {};
  RECT left{0, 0, 320, 240};
  // The destination of every case below. It is the size of `left` and shares {100, 100, 320, 240}
  // with it, so copying the screen onto itself would read pixels already overwritten.
  RECT overlapping{100, 100, 420, 340};
  struct Case {
    const char* name;
    IDirectDrawSurface* source;
    RECT* from;
    DWORD flags;
    DDBLTFX* effects;
    HRESULT expected;
  };
  // Each case departs from a valid request in one way. "not a surface" passes a live object of
  // another kind, so a check for null alone would not catch it.
  const Case cases[] = {
      {"no source", nullptr, nullptr, DDBLT_WAIT, nullptr, DDERR_INVALIDPARAMS},
      {"not a surface", reinterpret_cast<IDirectDrawSurface*>(ddraw), nullptr, DDBLT_WAIT, nullptr,
       DDERR_INVALIDOBJECT},
      {"other pixel format", swapped, nullptr, DDBLT_WAIT, nullptr, DDERR_INVALIDPIXELFORMAT},
      {"unknown flag", source, nullptr, DDBLT_WAIT | 0x1, nullptr, DDERR_UNSUPPORTED},
      {"effects", source, nullptr, DDBLT_WAIT, reinterpret_cast<DDBLTFX*>(effects),
       DDERR_INVALIDPARAMS},
      {"the screen onto itself, overlapping", primary, &left, DDBLT_WAIT, nullptr,
       DDERR_UNSUPPORTED},
  };
  // The screen and the present count are checked after each case, so a stray write is blamed on
  // the request that made it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long presents = winlayer::PresentCount();
    EXPECT_EQ(primary->Blt(&overlapping, c.source, c.from, c.flags, c.effects), c.expected);
    ExpectUntouched();
    EXPECT_EQ(winlayer::PresentCount(), presents);
  }
  // Without DDBLT_WAIT the blit is made just the same.
  RECT to{0, 0, 320, 240};
  // The same source now succeeds, so the refusals above came from the requests and not from the
  // surface.
  EXPECT_EQ(primary->Blt(&to, source, nullptr, 0, nullptr), DD_OK);
  ExpectScreen(left, to, to);
  Drop(swapped);
}

TEST_F(BlitTest, ScreenCopiesApartFromItself) {
  MakeSource(320, 240);
  RECT left{0, 0, 320, 240};
  ASSERT_EQ(primary->Blt(&left, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // Touches `left` only at the corner (320, 240), which belongs to neither overlap nor `left`,
  // since right and bottom edges are excluded. Source and destination are therefore apart and the
  // copy is allowed.
  RECT right{320, 240, 640, 480};
  ASSERT_EQ(primary->Blt(&right, primary, &left, DDBLT_WAIT, nullptr), DD_OK);
  // Screen pixel (337, 245) was copied from (17, 5), so it must read 0x5011.
  EXPECT_EQ(winlayer::ScreenPixel(320 + 17, 240 + 5), SourcePixel(17, 5));
  EXPECT_EQ(winlayer::ScreenPixel(639, 479), SourcePixel(319, 239));
}

TEST_F(BlitTest, ClippingFollowsTheWindow) {
  MakeSource(320, 240);
  ClipToWindow(kScreen);
  RECT to = kScreen;
  ASSERT_EQ(primary->Blt(&to, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  RECT whole{0, 0, 320, 240};
  ExpectScreen(whole, to, kScreen);

  // The first blit covered the screen, so the guard has to be put back before unwritten pixels can
  // be told apart again.
  FillScreen(kGuard);
  // The clipper is not bound again: the blit has to use the window's position at the time of the
  // call. Of the moved window, 240 by 180 pixels remain on the screen, and the scale stays: pixel
  // (400, 300) shows source (200, 150).
  ASSERT_TRUE(MoveWindow(window, 400, 300, 640, 480, TRUE));
  ASSERT_EQ(primary->Blt(&to, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ExpectScreen(whole, to, RECT{400, 300, 640, 480});
}

TEST_F(BlitTest, AClipperWithoutAWindowWritesNothing) {
  MakeSource(320, 240);
  ASSERT_EQ(ddraw3->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  // A clipper with no window bound is an error, not a blit without bounds.
  EXPECT_EQ(primary->Blt(nullptr, source, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPLIST);
  ExpectUntouched();

  // Released before ClipToWindow stores a new clipper in the same member.
  Drop(clipper);
  ClipToWindow(kScreen);
  ASSERT_TRUE(DestroyWindow(window));
  // Keeps TearDown from destroying the window a second time.
  window = nullptr;
  EXPECT_EQ(primary->Blt(nullptr, source, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPLIST);
  ExpectUntouched();

  // Detached, the screen is the only bound again.
  ASSERT_EQ(primary->SetClipper(nullptr), DD_OK);
  EXPECT_EQ(primary->Blt(nullptr, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ExpectScreen(RECT{0, 0, 320, 240}, kScreen, kScreen);
}

}  // namespace

// A whole surface blitted 1:1 over the whole screen is not copied: the
// screen takes its memory. Whatever comes next, each of them must still
// show its own pixels: the screen what was blitted last, the surface what
// was last drawn into it.
struct AfterWholeBlit {
  const char* name;
  // A plain function pointer, so the lambdas given for it can't capture anything; what they work
  // on comes in as arguments.
  void (*then)(IDirectDraw* ddraw, IDirectDrawSurface* primary, IDirectDrawSurface* whole,
               IDirectDrawSurface* other);
  // What the screen and the whole surface then show: 'w' the whole
  // surface's first pixels, 'o' the other surface's, 'b' black; the screen
  // may be 'm', the other surface at (8, 8)-(24, 24) over the first pixels,
  // or 'e', a black window at (0, 0)-(16, 16) over them.
  char screen;
  // '-' means the step released the surface, so the test must neither look at it nor drop it
  // again.
  char surface;
};

void PrintTo(const AfterWholeBlit& c, std::ostream* out) { *out << c.name; }

// This bit falls on the y part of SourcePixel and would need y to be 2048 or more. Rows here stop
// at 479, so no pixel of one surface equals a pixel of the other.
constexpr std::uint32_t kOtherBit = 0x800000;  // the other surface's pixels

class AfterWholeBlitCases : public BlitTest, public ::testing::WithParamInterface<AfterWholeBlit> {
 protected:
  // Always the size of the screen, so that a blit with no rectangles is one to one over all of it.
  // The caller has to drop the surface.
  IDirectDrawSurface* MakeFilled(std::uint32_t bits) {
    IDirectDrawSurface* surface = CreateOffscreen(kScreenWidth, kScreenHeight);
    winlayer::ddraw::SurfaceView view = View(surface);
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        PixelAt(view, x, y) = SourcePixel(x, y) | bits;
      }
    }
    return surface;
  }

  // Pixels as the kinds above name them, wrong ones told.
  static int Wrong(const winlayer::ddraw::SurfaceView& view, char kind, const char* what) {
    int wrong = 0;
    for (int y = 0; y < view.height; ++y) {
      for (int x = 0; x < view.width; ++x) {
        bool overlaid = kind == 'm' && x >= 8 && x < 24 && y >= 8 && y < 24;
        bool erased = kind == 'e' && x < 16 && y < 16;
        // Taken in order: black, the other surface, the overlaid square, then the first pixels.
        // For 'm', screen pixel (8, 8) is the other surface's (0, 0), 0x800000, while (7, 7) still
        // shows 0x7007.
        std::uint32_t expected = kind == 'b' || erased ? 0
                                 : kind == 'o'         ? SourcePixel(x, y) | kOtherBit
                                 : overlaid            ? SourcePixel(x - 8, y - 8) | kOtherBit
                                                       : SourcePixel(x, y);
        // The top byte carries no colour and is left out of the comparison. Every mismatch is
        // counted, but only the first three are described.
        if ((PixelAt(view, x, y) & 0xFFFFFF) != expected && ++wrong <= 3) {
          ADD_FAILURE() << what << " pixel (" << x << ", " << y << ") is 0x" << std::hex
                        << PixelAt(view, x, y) << ", not 0x" << expected;
        }
      }
    }
    return wrong;
  }
};

TEST_P(AfterWholeBlitCases, ScreenAndSurfaceKeepTheirOwnPixels) {
  IDirectDrawSurface* whole = MakeFilled(0);
  IDirectDrawSurface* other = MakeFilled(kOtherBit);
  // The common start of all cases: from here the screen may be using the memory of `whole`.
  ASSERT_EQ(primary->Blt(nullptr, whole, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // An ASSERT that fails inside the step returns from the step alone; the checks below still run.
  GetParam().then(ddraw, primary, whole, other);
  if (GetParam().surface != '-') {
    EXPECT_EQ(Wrong(View(whole), GetParam().surface, "surface"), 0);
  }
  EXPECT_EQ(Wrong(View(primary), GetParam().screen, "screen"), 0);
  Drop(other);
  if (GetParam().surface != '-') {
    Drop(whole);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blit, AfterWholeBlitCases,
    ::testing::Values(
        AfterWholeBlit{"Nothing", [](auto, auto, auto, auto) {}, 'w', 'w'},
        AfterWholeBlit{"SameBlitAgain",
                       [](auto, IDirectDrawSurface* primary, IDirectDrawSurface* whole, auto) {
                         // Here source and screen may already share their memory, and both must
                         // come through unchanged.
                         primary->Blt(nullptr, whole, nullptr, DDBLT_WAIT, nullptr);
                       },
                       'w', 'w'},
        AfterWholeBlit{"AnotherWholeSurface",
                       [](auto, IDirectDrawSurface* primary, auto, IDirectDrawSurface* other) {
                         // The screen has to move on to the other surface without writing its
                         // pixels into `whole`.
                         primary->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr);
                       },
                       'o', 'w'},
        AfterWholeBlit{"APieceOfAnother",
                       [](auto, IDirectDrawSurface* primary, auto, IDirectDrawSurface* other) {
                         RECT to{8, 8, 24, 24};
                         RECT from{0, 0, 16, 16};
                         // Too small to take over the memory, so 16 by 16 pixels are really
                         // written to the screen, and `whole` must not receive them.
                         primary->Blt(&to, other, &from, DDBLT_WAIT, nullptr);
                       },
                       'm', 'w'},
        AfterWholeBlit{"IntoTheSurface",
                       [](auto, auto, IDirectDrawSurface* whole, IDirectDrawSurface* other) {
                         // The reverse direction: drawing into the surface must not show on the
                         // screen until it is blitted again.
                         whole->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr);
                       },
                       'w', 'o'},
        AfterWholeBlit{"ScreenIntoTheOther",
                       [](auto, IDirectDrawSurface* primary, auto, IDirectDrawSurface* other) {
                         // The screen as source: its pixels are those of `whole`, so the other
                         // surface loses its marking bit and (5, 7) reads 0x7005.
                         other->Blt(nullptr, primary, nullptr, DDBLT_WAIT, nullptr);
                         winlayer::ddraw::SurfaceView view;
                         ASSERT_TRUE(winlayer::ddraw::AccessSurface(other, view));
                         EXPECT_EQ(PixelAt(view, 5, 7), SourcePixel(5, 7));
                       },
                       'w', 'w'},
        AfterWholeBlit{"WindowErased",
                       [](auto, auto, auto, auto) {
                         WNDCLASSA black{};
                         black.lpfnWndProc = DefWindowProcA;
                         // Black differs from the first pixels everywhere but at (0, 0), so the
                         // erased square can be seen.
                         black.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
                         black.lpszClassName = "black";
                         RegisterClassA(&black);
                         HWND window = CreateWindowExA(0, "black", "", WS_POPUP | WS_VISIBLE, 0, 0,
                                                       16, 16, nullptr, nullptr, nullptr, nullptr);
                         // Has the window painted now instead of when messages are next handled.
                         // Erasing draws on the screen without any blit, and that too must stay
                         // out of `whole`.
                         UpdateWindow(window);
                       },
                       'e', 'w'},
        AfterWholeBlit{"NewDisplayMode",
                       [](IDirectDraw* ddraw, auto, auto, auto) {
                         // Setting the mode it already has still turns the screen black, while the
                         // surface keeps its pixels.
                         ddraw->SetDisplayMode(kScreenWidth, kScreenHeight, 32);
                       },
                       'b', 'w'},
        AfterWholeBlit{"SurfaceReleased",
                       [](auto, auto, IDirectDrawSurface* whole, auto) { whole->Release(); }, 'w',
                       '-'}));
