// The layer's DirectDraw objects: the DirectDraw object with its two
// interfaces, surfaces (the primary one is the device's screen) and
// clippers. Their methods do the work of the traced interface methods.
#pragma once

#include <cstdint>
#include <memory>

#include <ddraw.h>

#include "com/object.h"
#include "stretch.h"
#include "video/screen.h"

namespace winlayer::ddraw {

class Clipper : public com::Object {
 public:
  Clipper();
  ~Clipper() override;

  static Clipper* Find(const IUnknown* pointer);
  IDirectDrawClipper* pointer() { return pointer_; }

  HRESULT setHWnd(DWORD flags, HWND hwnd);
  // The screen area blits through this clipper may write: the window's
  // client area. DDERR_NOCLIPLIST when no live window is bound.
  HRESULT visibleArea(RECT& area) const;

 private:
  IDirectDrawClipper* pointer_;
  HWND window_ = nullptr;
};

// An off-screen surface blitted whole onto the screen is not copied: the
// screen holds the surface's buffer too (video::ShowAsScreen), and
// whichever of them is written first takes a copy of its own.
class Surface : public com::Object {
 public:
  static HRESULT Create(const DDSURFACEDESC* desc, IDirectDrawSurface** out);
  ~Surface() override;

  static Surface* Find(const IUnknown* pointer);

  HRESULT blt(const RECT* to, IDirectDrawSurface* source, const RECT* from, DWORD flags,
              const DDBLTFX* effects);
  HRESULT getSurfaceDesc(DDSURFACEDESC* desc);
  HRESULT setClipper(IDirectDrawClipper* clipper);

  // The pixels as they are now, to read; the primary's follow the
  // screen's size.
  Plane readable();
  // The same, to change: pixels the screen holds too are copied first.
  Plane writable();
  // Their size and pitch alone (bits null), which needs no pixels back.
  Plane layout();
  const DDPIXELFORMAT& format() const { return format_; }
  // Shows the part of area that lies on the screen, if this is the primary.
  void showChanged(const RECT& area);
  // Takes the buffer as its whole pixels, letting go of its previous ones,
  // when it is of an off-screen surface's size at its pitch; false, with
  // nothing changed, otherwise.
  bool takePixels(video::BufferRef& pixels);

 private:
  Surface(DWORD caps, const DDPIXELFORMAT& format, int width, int height, video::BufferRef pixels,
          int pitch);
  bool primary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }
  HRESULT destinationClip(const RECT& to, const Plane& target, RECT& clip) const;
  // Whether the screen can hold the source's buffer instead of a copy.
  bool showable(const Surface& source, const RECT& from, const RECT& to, const RECT& clip);

  IDirectDrawSurface* pointer_;
  DWORD caps_;
  DDPIXELFORMAT format_;
  // Off-screen surfaces only.
  int width_;
  int height_;
  video::BufferRef pixels_;
  int pitch_;
  Clipper* clipper_ = nullptr;  // holds a reference
};

class DirectDraw : public com::Object {
 public:
  DirectDraw();
  ~DirectDraw() override;

  static DirectDraw* Find(const IUnknown* pointer);
  IDirectDraw* pointer() { return pointer_; }

  HRESULT createClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer);
  HRESULT createSurface(const DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown* outer);
  HRESULT setDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel);
  HRESULT setDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                         DWORD flags);

 private:
  IDirectDraw* pointer_;
};

// The largest surface side and display mode side the layer gives.
inline constexpr DWORD kMaxSide = 8192;

}  // namespace winlayer::ddraw
