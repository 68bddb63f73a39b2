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

// An off-screen surface blitted whole onto the screen lends it its memory
// instead of being copied (video::LendToScreen): its pixels are then the
// screen's until either changes, and are copied back only if that comes
// first.
class Surface : public com::Object, private video::ScreenLender {
 public:
  static HRESULT Create(const DDSURFACEDESC* desc, IDirectDrawSurface** out);
  ~Surface() override;

  static Surface* Find(const IUnknown* pointer);

  HRESULT blt(const RECT* to, IDirectDrawSurface* source, const RECT* from, DWORD flags,
              const DDBLTFX* effects);
  HRESULT getSurfaceDesc(DDSURFACEDESC* desc);
  HRESULT setClipper(IDirectDrawClipper* clipper);

  // The pixels as they are now, to read or change; the primary's follow
  // the screen's size.
  Plane plane();
  // Their size and pitch alone (bits null), which needs no pixels back.
  Plane layout();
  const DDPIXELFORMAT& format() const { return format_; }
  // Shows the part of area that lies on the screen, if this is the primary.
  void showChanged(const RECT& area);
  // Takes pixels as its own in exchange for its previous ones, when they
  // are an off-screen surface's whole pixels at its pitch; false otherwise.
  bool exchangePixels(std::unique_ptr<video::PixelMemory>& pixels);

 private:
  Surface(DWORD caps, const DDPIXELFORMAT& format, int width, int height,
          std::unique_ptr<video::PixelMemory> memory, int pitch);
  bool primary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }
  HRESULT destinationClip(const RECT& to, const Plane& target, RECT& clip) const;
  // Whether the blit can be a loan of the source's memory to the screen.
  bool lendable(const Surface& source, const RECT& from, const RECT& to, const RECT& clip);
  void takeBack(const video::Pixels& screen) override;

  IDirectDrawSurface* pointer_;
  DWORD caps_;
  DDPIXELFORMAT format_;
  // Off-screen surfaces only.
  int width_;
  int height_;
  std::unique_ptr<video::PixelMemory> memory_;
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
