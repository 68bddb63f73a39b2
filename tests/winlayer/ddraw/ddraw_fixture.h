// DirectDraw reached as the player reaches it, on a fresh headless layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include <ddrawex.h>
#include <windows.h>

#include "ddraw/surface_access.h"
#include "directdraw_session.h"
#include "layer_session.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/trace.h"

// Builds the surface descriptions and pixel formats that DirectDraw tests pass in, and runs each
// test inside a session whose COM references are counted. SetUp insists that nothing is alive
// before it opens the session, and TearDown gives the session's references back, counts again and
// only then closes. A surface from one of the Create helpers belongs to the test, which has to
// release it, for instance with Drop, before TearDown counts.
inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;

// Releases a reference the test holds and empties it.
template <class Interface>
void Drop(Interface*& reference) {
  if (reference != nullptr) {
    reference->Release();
    reference = nullptr;
  }
}

inline DDSURFACEDESC PrimaryDescription() {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  return desc;
}

inline DDPIXELFORMAT Format32(DWORD flags, DWORD red, DWORD green, DWORD blue, DWORD alpha = 0) {
  DDPIXELFORMAT format{};
  format.dwSize = sizeof(format);
  format.dwFlags = flags;
  format.dwRGBBitCount = 32;
  format.dwRBitMask = red;
  format.dwGBitMask = green;
  format.dwBBitMask = blue;
  format.dwRGBAlphaBitMask = alpha;
  return format;
}

// Blue sits in the low byte and the top byte belongs to no mask: 0xFF8000 is red 255, green 128,
// blue 0.
inline DDPIXELFORMAT ScreenFormat() { return Format32(DDPF_RGB, 0xFF0000, 0xFF00, 0xFF); }

inline DDSURFACEDESC OffscreenDescription(DWORD width, DWORD height) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = width;
  desc.dwHeight = height;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  return desc;
}

// A surface's pixels as the other services of the layer reach them.
inline std::uint32_t& PixelAt(const winlayer::ddraw::SurfaceView& view, int x, int y) {
  // The pitch is in bytes, so the row is stepped on the byte pointer and only x counts in pixels:
  // with a pitch of 4096, pixel (2, 1) starts at byte 4104. Neither coordinate is checked, so both
  // must lie inside the view.
  return reinterpret_cast<std::uint32_t*>(view.bits +
                                          static_cast<std::ptrdiff_t>(y) * view.pitch)[x];
}

class DirectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as a baseline, because the counter need not be zero when a test starts; TearDown
    // expects it unchanged.
    releasedCalls_ = winlayer::ReleasedReferenceCalls();
    ASSERT_EQ(winlayer::LiveComObjects(), 0);
    ASSERT_EQ(directDraw_.open(), S_OK);
  }

  void TearDown() override {
    // Must come before the count below, which would otherwise include the session's own
    // references.
    directDraw_.releaseReferences();
    EXPECT_EQ(winlayer::LiveComObjects(), 0);
    EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedCalls_);
    directDraw_.close();
  }

  IDirectDrawSurface* CreatePrimary() {
    DDSURFACEDESC desc = PrimaryDescription();
    IDirectDrawSurface* surface = nullptr;
    // A fatal assertion needs a void function, so a failure is only recorded here and the caller
    // still gets the pointer.
    EXPECT_EQ(ddraw3->CreateSurface(&desc, &surface, nullptr), DD_OK);
    return surface;
  }

  IDirectDrawSurface* CreateOffscreen(DWORD width, DWORD height) {
    DDSURFACEDESC desc = OffscreenDescription(width, height);
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(ddraw3->CreateSurface(&desc, &surface, nullptr), DD_OK);
    return surface;
  }

  static winlayer::ddraw::SurfaceView View(IDirectDrawSurface* surface) {
    winlayer::ddraw::SurfaceView view;
    EXPECT_TRUE(winlayer::ddraw::AccessSurface(surface, view));
    return view;
  }

  // Declared before directDraw_, so the layer is up before the session is constructed and outlives
  // it.
  support::LayerSession layer_{
      support::LayerSetup{.desktopWidth = kDesktopWidth, .desktopHeight = kDesktopHeight}};
  support::DirectDrawSession directDraw_;
  // These three alias the session's own pointers: they show what open() stored there, and dropping
  // one empties the session's pointer as well.
  IDirectDrawFactory*& factory = directDraw_.factory;
  IDirectDraw*& ddraw = directDraw_.ddraw;
  IDirectDraw3*& ddraw3 = directDraw_.ddraw3;

 private:
  int releasedCalls_ = 0;
};
