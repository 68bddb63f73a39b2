// The factory, the DirectDraw object's interfaces, the display mode, surface
// descriptions, clippers and the access the other services have to surfaces.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ddraw_fixture.h"

namespace {

using winlayer::ddraw::AccessSurface;
using winlayer::ddraw::IsLayerDirectDraw;
using winlayer::ddraw::SurfaceView;

// Interface is deduced from the out pointer, but nothing ties it to iid, so the caller must pass a
// matching pair. A successful query adds a reference that the caller has to release.
template <class Interface>
HRESULT Query(IUnknown* object, REFIID iid, Interface*& out) {
  return object->QueryInterface(iid, reinterpret_cast<void**>(&out));
}

TEST_F(DirectDrawTest, BothInterfacesAreOneObjectWithOneCount) {
  IUnknown* unknown = nullptr;
  IUnknown* unknownThrough3 = nullptr;
  IDirectDraw* back = nullptr;
  ASSERT_EQ(Query(ddraw, IID_IUnknown, unknown), S_OK);
  ASSERT_EQ(Query(ddraw3, IID_IUnknown, unknownThrough3), S_OK);
  ASSERT_EQ(Query(ddraw3, IID_IDirectDraw, back), S_OK);
  // COM identity rests on IUnknown: whichever interface is asked, the answer must be the same
  // address. The ddraw and ddraw3 pointers themselves must differ, as the last of these checks
  // demands.
  EXPECT_EQ(unknown, unknownThrough3);
  EXPECT_EQ(back, ddraw);
  EXPECT_NE(static_cast<void*>(ddraw3), static_cast<void*>(ddraw));
  // ddraw, ddraw3 and the three just handed out.
  EXPECT_EQ(ddraw3->AddRef(), 6u);
  // The reference added through ddraw3 is given back through ddraw, and the count goes from 6 to
  // 5, which shows that the two interfaces share it. The releases end at 2, the fixture's own
  // pair, which TearDown still needs.
  EXPECT_EQ(ddraw->Release(), 5u);
  EXPECT_EQ(unknown->Release(), 4u);
  EXPECT_EQ(unknownThrough3->Release(), 3u);
  EXPECT_EQ(back->Release(), 2u);

  // Starting from a non-null junk value shows that a refused query writes null to the out pointer;
  // a null start could not tell that from leaving it alone.
  IDirectDrawSurface* notOne = reinterpret_cast<IDirectDrawSurface*>(0x1);
  EXPECT_EQ(Query(ddraw3, IID_IDirectDrawSurface, notOne), E_NOINTERFACE);
  EXPECT_EQ(notOne, nullptr);
  IDirectDraw* notTheFactory = nullptr;
  EXPECT_EQ(Query(factory, IID_IDirectDraw, notTheFactory), E_NOINTERFACE);
  // AddRef returning 3 means that the count was still 2, so the refused query on ddraw3 left no
  // reference behind. The Release puts the fixture's count back.
  EXPECT_EQ(ddraw->AddRef(), 3u);
  EXPECT_EQ(ddraw->Release(), 2u);
}

TEST_F(DirectDrawTest, TheTraceNamesTheInterfaceCalled) {
  winlayer::SetTraceCapture(true);
  // Clearing after capture is switched on drops whatever was recorded earlier, so the list
  // compared below starts with the first CreateClipper.
  winlayer::ClearCapturedTrace();
  IDirectDrawClipper* first = nullptr;
  IDirectDrawClipper* second = nullptr;
  // The same operations go through both interfaces of one object, so only the traced prefix can
  // tell the calls apart. The second SetDisplayMode has three arguments, the IDirectDraw form,
  // against five for IDirectDraw3.
  ddraw->CreateClipper(0, &first, nullptr);
  ddraw3->CreateClipper(0, &second, nullptr);
  Drop(first);
  ddraw3->SetDisplayMode(640, 480, 32, 0, 0);
  ddraw->SetDisplayMode(640, 480, 32);
  Drop(second);
  std::vector<std::string> names;
  for (const std::string& line : winlayer::CapturedTrace()) {
    // Only the text before the first parenthesis is kept, so arguments such as pointer values,
    // which vary between runs, do not enter the comparison. A line without one would be kept
    // whole.
    names.push_back(line.substr(0, line.find('(')));
  }
  winlayer::SetTraceCapture(false);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "IDirectDraw::CreateClipper", "IDirectDraw3::CreateClipper",
                       "IDirectDrawClipper::Release", "IDirectDraw3::SetDisplayMode",
                       "IDirectDraw::SetDisplayMode", "IDirectDrawClipper::Release"}));
}

// Six references as the player holds them, the clipper attached to the
// primary, given up in each of the 720 orders.
TEST_F(DirectDrawTest, AnyReleaseOrderLeavesNoObjectAlive) {
  const int before = winlayer::LiveComObjects();
  // The order must start sorted: next_permutation steps through the larger arrangements and
  // returns false once it wraps round, so an unsorted start would skip some of the 6! = 720
  // orders.
  std::array<int, 6> order = {0, 1, 2, 3, 4, 5};
  do {
    std::array<IUnknown*, 6> held{};
    IDirectDrawFactory* ownFactory = nullptr;
    IDirectDraw* ownDdraw = nullptr;
    IDirectDraw3* ownDdraw3 = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* offscreen = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    // Each round builds its own factory and objects instead of using the fixture's, which stay
    // alive throughout and are already counted in before.
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDrawFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectDrawFactory, reinterpret_cast<void**>(&ownFactory)),
              S_OK);
    ASSERT_EQ(ownFactory->CreateDirectDraw(nullptr, nullptr, DDSCL_NORMAL, 0, nullptr, &ownDdraw),
              DD_OK);
    ASSERT_EQ(Query(ownDdraw, IID_IDirectDraw3, ownDdraw3), S_OK);
    DDSURFACEDESC primaryDesc = PrimaryDescription();
    DDSURFACEDESC offscreenDesc = OffscreenDescription(8, 8);
    ASSERT_EQ(ownDdraw3->CreateSurface(&primaryDesc, &primary, nullptr), DD_OK);
    ASSERT_EQ(ownDdraw3->CreateSurface(&offscreenDesc, &offscreen, nullptr), DD_OK);
    ASSERT_EQ(ownDdraw3->CreateClipper(0, &clipper, nullptr), DD_OK);
    // Attaching the clipper makes the surface hold it as well, so orders that release the clipper
    // ahead of the primary leave its last reference to the surface.
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    held = {ownFactory, ownDdraw, ownDdraw3, primary, offscreen, clipper};
    for (int index : order) {
      held[index]->Release();
    }
    // The check is fatal, so the test stops at the first failing order and prints its digits. They
    // index held: 0 is the factory, 1 and 2 the two DirectDraw interfaces, 3 the primary, 4 the
    // off-screen surface and 5 the clipper.
    ASSERT_EQ(winlayer::LiveComObjects(), before)
        << "order " << order[0] << order[1] << order[2] << order[3] << order[4] << order[5];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(DirectDrawTest, FactoryRefusesWhatItCannotCreate) {
  // The value only has to be some GUID other than a null pointer, since null is how a caller asks
  // for the default device.
  GUID device = IID_IDirectDraw;
  IUnknown* outer = ddraw;
  struct Case {
    const char* name;
    GUID* device;
    DWORD cooperativeLevel;
    DWORD reserved;
    IUnknown* outer;
    HRESULT expected;
  };
  // Each row has one fault. Exclusive full screen is a valid combination that the layer does not
  // offer, so it gets DDERR_UNSUPPORTED, while contradictory or incomplete levels get
  // DDERR_INVALIDPARAMS.
  const Case cases[] = {
      {"an outer object", nullptr, DDSCL_NORMAL, 0, outer, CLASS_E_NOAGGREGATION},
      {"a device other than the default", &device, DDSCL_NORMAL, 0, nullptr, DDERR_INVALIDPARAMS},
      {"a reserved value", nullptr, DDSCL_NORMAL, 1, nullptr, DDERR_INVALIDPARAMS},
      {"no cooperative level", nullptr, 0, 0, nullptr, DDERR_INVALIDPARAMS},
      {"normal and exclusive", nullptr, DDSCL_NORMAL | DDSCL_EXCLUSIVE, 0, nullptr,
       DDERR_INVALIDPARAMS},
      {"full screen without exclusive", nullptr, DDSCL_FULLSCREEN, 0, nullptr, DDERR_INVALIDPARAMS},
      {"exclusive full screen", nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN, 0, nullptr,
       DDERR_UNSUPPORTED},
  };
  const int before = winlayer::LiveComObjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirectDraw* created = reinterpret_cast<IDirectDraw*>(0x1);
    EXPECT_EQ(factory->CreateDirectDraw(c.device, nullptr, c.cooperativeLevel, c.reserved, c.outer,
                                        &created),
              c.expected);
    EXPECT_EQ(created, nullptr);
    // An unchanged count shows that a refusal leaves no partly built object behind.
    EXPECT_EQ(winlayer::LiveComObjects(), before);
  }
  // The remaining arguments are the ones SetUp succeeds with, so the null out pointer alone causes
  // this refusal.
  EXPECT_EQ(factory->CreateDirectDraw(nullptr, nullptr, DDSCL_NORMAL, 0, nullptr, nullptr),
            DDERR_INVALIDPARAMS);
}

TEST_F(DirectDrawTest, ScreenIsTheDesktopsSizeUntilTheModeIsSet) {
  IDirectDrawSurface* primary = CreatePrimary();
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof(desc);
  ASSERT_EQ(primary->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(desc.dwWidth, DWORD{kDesktopWidth});
  EXPECT_EQ(desc.dwHeight, DWORD{kDesktopHeight});

  // The surface is made before the switch on purpose: its description has to change from 1024 x
  // 768 to 640 x 480 without the surface being created again.
  ASSERT_EQ(ddraw->SetDisplayMode(640, 480, 32), DD_OK);
  EXPECT_EQ(winlayer::ScreenSize().cx, 640);
  EXPECT_EQ(winlayer::ScreenSize().cy, 480);
  // The primary made before the switch follows the screen.
  ASSERT_EQ(primary->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(desc.dwWidth, 640u);
  EXPECT_EQ(desc.dwHeight, 480u);
  // A 32-bit pixel takes four bytes, so the pitch shrinks with the screen to 2560.
  EXPECT_EQ(desc.lPitch, 640 * 4);

  // IDirectDraw3 adds a refresh rate and flags to the call. A rate of 75 is accepted here, and
  // this second switch replaces the first without any restore in between.
  ASSERT_EQ(ddraw3->SetDisplayMode(800, 600, 32, 75, 0), DD_OK);
  EXPECT_EQ(winlayer::ScreenSize().cx, 800);
  Drop(primary);
}

TEST_F(DirectDrawTest, ModesTheLayerCannotGiveLeaveTheScreenAsItWas) {
  struct Case {
    DWORD width, height, depth;
    HRESULT expected;
  };
  // Two kinds of refusal are told apart. Depths 8, 16 and 24 are real but not offered, giving
  // DDERR_UNSUPPORTEDMODE, while depths 0 and 31 or a zero side make no mode at all, giving
  // DDERR_INVALIDMODE. The height 0xFFFFFFFF would be -1 if read as a signed 32-bit number, yet it
  // must count as too large.
  const Case cases[] = {
      {640, 480, 16, DDERR_UNSUPPORTEDMODE},
      {640, 480, 24, DDERR_UNSUPPORTEDMODE},
      {640, 480, 8, DDERR_UNSUPPORTEDMODE},
      {640, 480, 0, DDERR_INVALIDMODE},
      {640, 480, 31, DDERR_INVALIDMODE},
      {0, 480, 32, DDERR_INVALIDMODE},
      {640, 0, 32, DDERR_INVALIDMODE},
      {100000, 480, 32, DDERR_UNSUPPORTEDMODE},
      {640, 0xFFFFFFFF, 32, DDERR_UNSUPPORTEDMODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                 std::to_string(c.depth));
    EXPECT_EQ(ddraw->SetDisplayMode(c.width, c.height, c.depth), c.expected);
    EXPECT_EQ(ddraw3->SetDisplayMode(c.width, c.height, c.depth, 0, 0), c.expected);
    // No mode has been set in this test, so the desktop's size must survive every refused call
    // through either interface.
    EXPECT_EQ(winlayer::ScreenSize().cx, kDesktopWidth);
    EXPECT_EQ(winlayer::ScreenSize().cy, kDesktopHeight);
  }
  // The size and depth are valid here, so the final flags argument alone is refused.
  EXPECT_EQ(ddraw3->SetDisplayMode(640, 480, 32, 0, 1), DDERR_INVALIDPARAMS);
  EXPECT_EQ(winlayer::ScreenSize().cx, kDesktopWidth);
}

TEST_F(DirectDrawTest, PrimaryDescriptionIsTheScreensWhole) {
  ASSERT_EQ(ddraw->SetDisplayMode(640, 480, 32), DD_OK);
  IDirectDrawSurface* primary = CreatePrimary();
  DDSURFACEDESC desc;
  // Filling the record with a non-zero pattern exposes each field that GetSurfaceDesc fails to
  // write, because the whole record is compared byte by byte below. Only dwSize has to be right
  // beforehand.
  std::memset(&desc, 0x5A, sizeof(desc));
  desc.dwSize = sizeof(desc);
  ASSERT_EQ(primary->GetSurfaceDesc(&desc), DD_OK);

  DDSURFACEDESC expected;
  std::memset(&expected, 0, sizeof(expected));
  expected.dwSize = sizeof(DDSURFACEDESC);
  expected.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  expected.dwHeight = 480;
  expected.dwWidth = 640;
  expected.lPitch = 2560;
  expected.ddpfPixelFormat = ScreenFormat();
  expected.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY;
  EXPECT_EQ(std::memcmp(&desc, &expected, sizeof(desc)), 0);
  // The literal checks the numeric flags apart from the header's names: 0x1 + 0x2 + 0x4 + 0x8 +
  // 0x1000 = 0x100F.
  EXPECT_EQ(desc.dwFlags, 0x100Fu);
  EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, DWORD{DDPF_RGB});

  DDSURFACEDESC wrongSize{};
  // A record of the wrong size is refused before anything is written to it, so its flags stay
  // zero.
  wrongSize.dwSize = sizeof(wrongSize) - 4;
  EXPECT_EQ(primary->GetSurfaceDesc(&wrongSize), DDERR_INVALIDPARAMS);
  EXPECT_EQ(wrongSize.dwFlags, 0u);
  EXPECT_EQ(primary->GetSurfaceDesc(nullptr), DDERR_INVALIDPARAMS);
  Drop(primary);
}

TEST_F(DirectDrawTest, OffscreenSurfacesTakeTheFormatAskedFor) {
  struct Case {
    const char* name;
    DWORD width;
    bool givesFormat;
    DDPIXELFORMAT format;
    LONG pitch;
  };
  // Pitches are the row's bytes rounded up to a multiple of 16: 333 pixels take 1332 bytes and get
  // 1344, 17 take 68 and get 80, and a single pixel gets 16. Code that walks rows must therefore
  // use the pitch and not four times the width.
  const Case cases[] = {
      {"the screen's format", 640, true, ScreenFormat(), 2560},
      {"no format: the screen's", 333, false, ScreenFormat(), 1344},
      {"blue and red swapped", 17, true, Format32(DDPF_RGB, 0xFF, 0xFF00, 0xFF0000), 80},
      {"alpha above", 1, true,
       Format32(DDPF_RGB | DDPF_ALPHAPIXELS, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 16},
      {"unused byte below", 4, true, Format32(DDPF_RGB, 0xFF000000, 0xFF0000, 0xFF00), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DDSURFACEDESC asked = OffscreenDescription(c.width, 3);
    // Without the flag the format field stays zero in the request, yet the description read back
    // must still hold the screen's format.
    if (c.givesFormat) {
      asked.dwFlags |= DDSD_PIXELFORMAT;
      asked.ddpfPixelFormat = c.format;
    }
    IDirectDrawSurface* surface = nullptr;
    ASSERT_EQ(ddraw3->CreateSurface(&asked, &surface, nullptr), DD_OK);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(surface->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_EQ(desc.dwWidth, c.width);
    EXPECT_EQ(desc.dwHeight, 3u);
    EXPECT_EQ(desc.lPitch, c.pitch);
    // The request named only DDSCAPS_OFFSCREENPLAIN; the layer adds the system memory bit to what
    // it reports.
    EXPECT_EQ(desc.ddsCaps.dwCaps, DWORD{DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY});
    EXPECT_EQ(std::memcmp(&desc.ddpfPixelFormat, &c.format, sizeof(c.format)), 0);
    SurfaceView view = View(surface);
    EXPECT_EQ(view.pitch, c.pitch);
    // The last pixel of the last row is read, which also tries the pitch. For width 333 it starts
    // at byte 2 * 1344 + 332 * 4 = 4016.
    EXPECT_EQ(PixelAt(view, static_cast<int>(c.width) - 1, 2), 0u) << "new surfaces are black";
    Drop(surface);
  }
}

TEST_F(DirectDrawTest, SurfacesTheLayerCannotGiveAreRefused) {
  // Every off-screen case starts from a 64 x 64 request in good order and changes it in one
  // respect, so the expected error can be put down to that change.
  auto offscreen = [](auto change) {
    DDSURFACEDESC desc = OffscreenDescription(64, 64);
    change(desc);
    return desc;
  };
  auto withFormat = [&](DDPIXELFORMAT format) {
    return offscreen([&](DDSURFACEDESC& desc) {
      desc.dwFlags |= DDSD_PIXELFORMAT;
      desc.ddpfPixelFormat = format;
    });
  };
  // The initialisers follow the field order of DDPIXELFORMAT: size, flags, four-character code,
  // bit count, then the red, green, blue and alpha masks.
  DDPIXELFORMAT rgb565{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
  DDPIXELFORMAT fourcc{sizeof(DDPIXELFORMAT), DDPF_FOURCC, 0x32595559, 0, 0, 0, 0, 0};
  DDPIXELFORMAT unsized = ScreenFormat();
  unsized.dwSize = 0;
  DDSURFACEDESC primaryWithSize = PrimaryDescription();
  primaryWithSize.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
  primaryWithSize.dwWidth = 640;
  primaryWithSize.dwHeight = 480;
  struct Case {
    const char* name;
    DDSURFACEDESC desc;
    HRESULT expected;
  };
  // The absurd width is 0x40000000, whose four bytes per pixel come to 2^32, which is 0 in 32-bit
  // arithmetic, so the size must be refused and not wrapped. The masks that are not a byte each
  // take ten bits apiece: they do not overlap and fit in 32 bits, but are refused all the same.
  const Case cases[] = {
      {"a smaller record", offscreen([](DDSURFACEDESC& d) { d.dwSize = 100; }),
       DDERR_INVALIDPARAMS},
      {"no caps", offscreen([](DDSURFACEDESC& d) { d.dwFlags &= ~DDSD_CAPS; }),
       DDERR_INVALIDPARAMS},
      {"caller's pitch", offscreen([](DDSURFACEDESC& d) { d.dwFlags |= DDSD_PITCH; }),
       DDERR_INVALIDPARAMS},
      {"no width", offscreen([](DDSURFACEDESC& d) { d.dwFlags &= ~DDSD_WIDTH; }),
       DDERR_INVALIDPARAMS},
      {"zero height", offscreen([](DDSURFACEDESC& d) { d.dwHeight = 0; }), DDERR_INVALIDPARAMS},
      {"absurd width", offscreen([](DDSURFACEDESC& d) { d.dwWidth = 0x40000000; }),
       DDERR_INVALIDPARAMS},
      {"both kinds",
       offscreen([](DDSURFACEDESC& d) { d.ddsCaps.dwCaps |= DDSCAPS_PRIMARYSURFACE; }),
       DDERR_INVALIDCAPS},
      {"no kind", offscreen([](DDSURFACEDESC& d) { d.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY; }),
       DDERR_INVALIDCAPS},
      {"video memory", offscreen([](DDSURFACEDESC& d) { d.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY; }),
       DDERR_INVALIDCAPS},
      {"a primary with a size", primaryWithSize, DDERR_INVALIDPARAMS},
      {"16-bit", withFormat(rgb565), DDERR_INVALIDPIXELFORMAT},
      {"YUV", withFormat(fourcc), DDERR_INVALIDPIXELFORMAT},
      {"format record without size", withFormat(unsized), DDERR_INVALIDPIXELFORMAT},
      {"overlapping masks", withFormat(Format32(DDPF_RGB, 0xFF0000, 0xFF0000, 0xFF)),
       DDERR_INVALIDPIXELFORMAT},
      {"masks not a byte each", withFormat(Format32(DDPF_RGB, 0x3FF00000, 0xFFC00, 0x3FF)),
       DDERR_INVALIDPIXELFORMAT},
      {"alpha mask without the flag",
       withFormat(Format32(DDPF_RGB, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
       DDERR_INVALIDPIXELFORMAT},
      {"alpha flag without a mask",
       withFormat(Format32(DDPF_RGB | DDPF_ALPHAPIXELS, 0xFF0000, 0xFF00, 0xFF)),
       DDERR_INVALIDPIXELFORMAT},
  };
  const int before = winlayer::LiveComObjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // CreateSurface takes a pointer to a record that is not const, so each constant case is copied
    // first.
    DDSURFACEDESC desc = c.desc;
    IDirectDrawSurface* surface = reinterpret_cast<IDirectDrawSurface*>(0x1);
    EXPECT_EQ(ddraw3->CreateSurface(&desc, &surface, nullptr), c.expected);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(winlayer::LiveComObjects(), before);
  }
  IDirectDrawSurface* surface = nullptr;
  DDSURFACEDESC desc = PrimaryDescription();
  // The description is valid for a primary, so in the two calls that pass it the fault lies in the
  // null out pointer or the outer object.
  EXPECT_EQ(ddraw3->CreateSurface(nullptr, &surface, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(ddraw3->CreateSurface(&desc, nullptr, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(ddraw3->CreateSurface(&desc, &surface, ddraw), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(winlayer::LiveComObjects(), before);
}

TEST_F(DirectDrawTest, ClippersRefuseBadArguments) {
  IDirectDrawClipper* clipper = reinterpret_cast<IDirectDrawClipper*>(0x1);
  // The first argument is a flags value, and anything but zero tried here is refused. The junk
  // pointer must come back null, as with surfaces.
  EXPECT_EQ(ddraw3->CreateClipper(1, &clipper, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(clipper, nullptr);
  EXPECT_EQ(ddraw3->CreateClipper(0, &clipper, ddraw), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(ddraw3->CreateClipper(0, nullptr, nullptr), DDERR_INVALIDPARAMS);
  ASSERT_EQ(ddraw3->CreateClipper(0, &clipper, nullptr), DD_OK);

  // A handle that no window owns must be refused like a null one, which means that SetHWnd checks
  // the window when it is set and not at the first blit.
  HWND neverCreated = reinterpret_cast<HWND>(0x7777);
  EXPECT_EQ(clipper->SetHWnd(0, neverCreated), DDERR_INVALIDPARAMS);
  EXPECT_EQ(clipper->SetHWnd(0, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(clipper->SetHWnd(1, GetDesktopWindow()), DDERR_INVALIDPARAMS);
  EXPECT_EQ(clipper->SetHWnd(0, GetDesktopWindow()), DD_OK);

  IDirectDrawSurface* primary = CreatePrimary();
  IDirectDrawSurface* offscreen = CreateOffscreen(4, 4);
  // A surface of the layer passed off as a clipper is refused, so being a live object is not
  // enough: its kind is checked too.
  EXPECT_EQ(primary->SetClipper(reinterpret_cast<IDirectDrawClipper*>(offscreen)),
            DDERR_INVALIDOBJECT);
  // Attached, the clipper is held by the surface.
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  // The count falls from 2 to 1, the surface's share. The test owns nothing through clipper from
  // here on, and dropping the primary must free it, or TearDown would find a live object.
  EXPECT_EQ(clipper->Release(), 1u);
  Drop(primary);
  Drop(offscreen);
}

TEST_F(DirectDrawTest, ReleasedObjectsAreNoLongerTheLayers) {
  IDirectDrawSurface* primary = CreatePrimary();
  IDirectDrawSurface* offscreen = CreateOffscreen(4, 4);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(ddraw3->CreateClipper(0, &clipper, nullptr), DD_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(Query(ddraw3, IID_IUnknown, unknown), S_OK);
  // Any interface pointer of the DirectDraw object is recognised, including its IUnknown, while a
  // factory and a surface of the same layer are not.
  EXPECT_TRUE(IsLayerDirectDraw(ddraw));
  EXPECT_TRUE(IsLayerDirectDraw(ddraw3));
  EXPECT_TRUE(IsLayerDirectDraw(unknown));
  EXPECT_FALSE(IsLayerDirectDraw(factory));
  EXPECT_FALSE(IsLayerDirectDraw(offscreen));
  // This reference counts on the same object as ddraw and ddraw3, so keeping it would hold the
  // object alive past the last check.
  unknown->Release();

  // Drop empties the variable it is given, so the old addresses are copied first. They are only
  // passed as arguments afterwards; no method is called through them.
  IDirectDrawSurface* gone = offscreen;
  IDirectDrawClipper* goneClipper = clipper;
  Drop(offscreen);
  Drop(clipper);
  SurfaceView view;
  EXPECT_FALSE(AccessSurface(gone, view));
  // The primary is still alive, so the refusals come from the released source surface here and the
  // released clipper below.
  EXPECT_EQ(primary->Blt(nullptr, gone, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDOBJECT);
  EXPECT_EQ(primary->SetClipper(goneClipper), DDERR_INVALIDOBJECT);
  Drop(primary);

  IDirectDraw* goneDdraw = ddraw;
  // Both interfaces must go, as they share one count. TearDown meets null pointers afterwards,
  // which Drop accepts.
  Drop(ddraw);
  Drop(ddraw3);
  EXPECT_FALSE(IsLayerDirectDraw(goneDdraw));
}

TEST_F(DirectDrawTest, OtherServicesReachSurfacePixels) {
  ASSERT_EQ(ddraw->SetDisplayMode(640, 480, 32), DD_OK);
  IDirectDrawSurface* primary = CreatePrimary();
  IDirectDrawSurface* offscreen = CreateOffscreen(33, 20);
  SurfaceView frame = View(offscreen);
  EXPECT_EQ(frame.width, 33);
  EXPECT_EQ(frame.height, 20);
  EXPECT_EQ(frame.pitch, 144);
  const DDPIXELFORMAT screenFormat = ScreenFormat();
  EXPECT_EQ(std::memcmp(&frame.format, &screenFormat, sizeof(screenFormat)), 0);
  // The bottom right pixel is marked, at 32 = 33 - 1 and 19 = 20 - 1, so a copy that falls short
  // by a row or column would miss it.
  PixelAt(frame, 32, 19) = 0x123456;
  // Presents are compared with this starting value, because the steps before it may have presented
  // too.
  long presents = winlayer::PresentCount();
  winlayer::ddraw::SurfaceChanged(offscreen, RECT{0, 0, 33, 20});
  EXPECT_EQ(winlayer::PresentCount(), presents) << "an off-screen surface is not shown";

  // Right and bottom are exclusive, so the target is 33 x 20 like the source and nothing is
  // scaled. The marked pixel lands at 100 + 32 = 132 and 100 + 19 = 119.
  RECT to{100, 100, 133, 120};
  ASSERT_EQ(primary->Blt(&to, offscreen, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(winlayer::ScreenPixel(132, 119), 0x123456u);
  EXPECT_EQ(winlayer::PresentCount(), presents + 1);

  SurfaceView screen = View(primary);
  EXPECT_EQ(screen.width, 640);
  EXPECT_EQ(screen.height, 480);
  // A write through the primary's view reaches the screen's pixels directly; ScreenPixel sees it
  // before SurfaceChanged is called. That call is what causes the present.
  PixelAt(screen, 5, 6) = 0x654321;
  EXPECT_EQ(winlayer::ScreenPixel(5, 6), 0x654321u);
  winlayer::ddraw::SurfaceChanged(primary, RECT{0, 0, 10, 10});
  EXPECT_EQ(winlayer::PresentCount(), presents + 2);
  // The rectangle starts at x = 700, beyond the 640 pixels of the screen, so nothing is left after
  // clipping and no present is counted.
  winlayer::ddraw::SurfaceChanged(primary, RECT{700, 0, 800, 10});
  EXPECT_EQ(winlayer::PresentCount(), presents + 2) << "nothing of it is on the screen";

  SurfaceView view;
  EXPECT_FALSE(AccessSurface(nullptr, view));
  // A live object of another kind, cast to a surface pointer, is refused just as null is.
  EXPECT_FALSE(AccessSurface(reinterpret_cast<IDirectDrawSurface*>(ddraw), view));
  Drop(primary);
  Drop(offscreen);
}

}  // namespace
