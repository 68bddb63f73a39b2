/*
 * Builds the chain of DirectDraw objects that frame presentation draws through, leaving each one
 * in the shared player state. The steps depend on each other: the factory yields the DirectDraw
 * object, its IDirectDraw3 interface creates both surfaces and the clipper, and the clipper is
 * attached to the primary surface. The first failing step shows its message and ends the sequence,
 * and whatever was obtained before it stays in the player state, since nothing is released here.
 */
#include "display.h"
#include "player_state.h"

// Returns E_FAIL whatever the call's own code was, so a caller can report and leave in one
// statement. The box is modal: set-up stops until it is dismissed.
static HRESULT ReportDisplayFailure(const char* text) {
  MessageBoxA(player.hwndMain, text, "Error", MB_OK);
  return E_FAIL;
}

static HRESULT CreateDirectDrawObject() {
  if (FAILED(CoCreateInstance(CLSID_DirectDrawFactory, NULL, CLSCTX_INPROC_SERVER,
                              IID_IDirectDrawFactory, (void**)&player.ddFactory))) {
    return ReportDisplayFailure("Couldn't create DirectDrawFactory");
  }
  if (FAILED(player.ddFactory->CreateDirectDraw(NULL, GetDesktopWindow(), DDSCL_NORMAL, 0, NULL,
                                                &player.ddraw))) {
    return ReportDisplayFailure("Couldn't create DirectDraw object");
  }
  if (FAILED(player.ddraw->QueryInterface(IID_IDirectDraw3, (void**)&player.ddraw3))) {
    return ReportDisplayFailure("Couldn't get IDirectDraw3");
  }
  // Any result but DD_OK, a success status included, means the mode is not set.
  if (player.ddraw->SetDisplayMode(640, 480, 32) != DD_OK) {
    return ReportDisplayFailure("Couldn't set display mode");
  }
  return S_OK;
}

// The off-screen surface gets the primary's size and pixel format as read
// back, so frames can be blitted between them without conversion.
static HRESULT CreateSurfaces() {
  DDSURFACEDESC primaryDesc;
  ZeroMemory(&primaryDesc, sizeof(primaryDesc));
  // DirectDraw checks dwSize to recognise the structure, so it must be set before the call.
  primaryDesc.dwSize = sizeof(primaryDesc);
  primaryDesc.dwFlags = DDSD_CAPS;
  primaryDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (FAILED(player.ddraw3->CreateSurface(&primaryDesc, &player.primarySurface, NULL))) {
    return ReportDisplayFailure("Couldn't create Primary Surface");
  }
  // Overwrites the creation request with the surface's real description; after the switch to 640 x
  // 480 x 32 that means width 640, height 480 and 32-bit pixels.
  if (FAILED(player.primarySurface->GetSurfaceDesc(&primaryDesc))) {
    return ReportDisplayFailure("Couldn't GetSurfaceDesc");
  }

  DDSURFACEDESC offscreenDesc;
  ZeroMemory(&offscreenDesc, sizeof(offscreenDesc));
  offscreenDesc.dwSize = sizeof(offscreenDesc);
  // Only fields flagged here are read, so size and pixel format need their flags.
  offscreenDesc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  offscreenDesc.dwHeight = primaryDesc.dwHeight;
  offscreenDesc.dwWidth = primaryDesc.dwWidth;
  CopyMemory(&offscreenDesc.ddpfPixelFormat, &primaryDesc.ddpfPixelFormat,
             sizeof(offscreenDesc.ddpfPixelFormat));
  offscreenDesc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  if (FAILED(player.ddraw3->CreateSurface(&offscreenDesc, &player.offscreenSurface, NULL))) {
    return ReportDisplayFailure("Couldn't create Offscreen Surface");
  }
  return S_OK;
}

static HRESULT AttachClipper() {
  if (FAILED(player.ddraw3->CreateClipper(0, &player.clipper, NULL))) {
    return ReportDisplayFailure("Couldn't create Clipper");
  }
  if (FAILED(player.primarySurface->SetClipper(player.clipper))) {
    return ReportDisplayFailure("Call to SetClipper failed");
  }
  // Ties the clip list to the window, so blits to the primary stay within its visible part;
  // hwndMain must already exist.
  if (FAILED(player.clipper->SetHWnd(0, player.hwndMain))) {
    return ReportDisplayFailure("Call to SetHWnd failed");
  }
  return S_OK;
}

HRESULT InitDisplay() {
  // Balanced by ShutdownPlayer; the movie stream relies on it too.
  CoInitialize(NULL);
  if (FAILED(CreateDirectDrawObject())) {
    return E_FAIL;
  }
  if (FAILED(CreateSurfaces())) {
    return E_FAIL;
  }
  return AttachClipper();
}
