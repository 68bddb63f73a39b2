// DirectDraw: the display, its surfaces and clippers.
#pragma once

#include "objbase.h"

// Sets the failure bit and facility 0x876 above the code: MAKE_DDHRESULT(100) is 0x80000000 |
// 0x08760000 | 0x64, or 0x88760064. The result is negative as an HRESULT, so FAILED() holds for
// it.
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, 0x876, code)

#define DD_OK S_OK
// This and the next three names are the general COM codes themselves, so a switch cannot have a
// case for both names of a pair.
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDMODE MAKE_DDHRESULT(120)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_UNSUPPORTEDMODE MAKE_DDHRESULT(590)

// Surface description flags.
#define DDSD_CAPS 0x00000001L
#define DDSD_HEIGHT 0x00000002L
#define DDSD_WIDTH 0x00000004L
#define DDSD_PITCH 0x00000008L
#define DDSD_PIXELFORMAT 0x00001000L

// Surface capabilities.
#define DDSCAPS_OFFSCREENPLAIN 0x00000040L
#define DDSCAPS_PRIMARYSURFACE 0x00000200L
#define DDSCAPS_SYSTEMMEMORY 0x00000800L
#define DDSCAPS_VIDEOMEMORY 0x00004000L

// Pixel format flags.
#define DDPF_ALPHAPIXELS 0x00000001L
#define DDPF_FOURCC 0x00000004L
#define DDPF_RGB 0x00000040L

// Blit flags.
#define DDBLT_WAIT 0x01000000L

// Cooperative levels.
#define DDSCL_FULLSCREEN 0x00000001L
#define DDSCL_NORMAL 0x00000008L
#define DDSCL_EXCLUSIVE 0x00000010L

// Both ends belong to the range; a key for a single colour has the same value in low and high.
typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY;

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

// dwFlags tells which of the later members mean something: DDPF_RGB goes with the bit count and
// colour masks, DDPF_FOURCC with dwFourCC, and DDPF_ALPHAPIXELS with the alpha mask. The eight
// DWORDs make 32 bytes.
typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT;

// The DDSD_ bits in dwFlags name the members that are filled in. Height comes before width, which
// matters to positional initializers. Use sizeof for dwSize, never a fixed number: with 64-bit
// pointers lpSurface is aligned to offset 40 and the whole takes 120 bytes, against 108 with
// 32-bit pointers.
typedef struct _DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Bytes from one row to the next, which may be more than width times bytes per pixel, so rows
  // must be stepped by this and not by the width.
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;

// Blit effects; this layer's blits take none.
typedef struct _DDBLTFX DDBLTFX, *LPDDBLTFX;

// Declared ahead because Blt and SetClipper take these pointer types inside the interface
// definitions themselves.
struct IDirectDrawClipper;
struct IDirectDrawSurface;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;

extern const IID IID_IDirectDraw;
extern const IID IID_IDirectDraw3;
extern const IID IID_IDirectDrawSurface;
extern const IID IID_IDirectDrawClipper;

struct IDirectDrawClipper : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetHWnd(DWORD dwFlags, HWND hWnd) = 0;
};

// Declares only some of DirectDraw's surface methods, so the virtual table slots differ from those
// of the Windows binary interface. Callers and implementations must both be built against this
// header, and a change in the order of methods needs both rebuilt.
struct IDirectDrawSurface : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface,
                                        LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpDDBltFx) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC lpDDSurfaceDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) = 0;
};

struct IDirectDraw : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper,
                                                  IUnknown* pUnkOuter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc,
                                                  LPDIRECTDRAWSURFACE* lplpDDSurface,
                                                  IUnknown* pUnkOuter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) = 0;
};
typedef IDirectDraw* LPDIRECTDRAW;

// Derives from IUnknown and not from IDirectDraw, because SetDisplayMode takes two more arguments
// here. A pointer to one interface therefore must not be cast to the other; QueryInterface is the
// way between them.
struct IDirectDraw3 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper,
                                                  IUnknown* pUnkOuter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc,
                                                  LPDIRECTDRAWSURFACE* lplpDDSurface,
                                                  IUnknown* pUnkOuter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP,
                                                   DWORD dwRefreshRate, DWORD dwFlags) = 0;
};
typedef IDirectDraw3* LPDIRECTDRAW3;
