/*
 * Carries out what programs ask of surfaces: describing them, attaching clippers and copying
 * pixels. A COM call enters through a facet, which traces it and passes it to the Surface that
 * does the work; interface pointers given as arguments are looked up in a registry before use. A
 * primary surface owns no pixels and asks the video module for the screen's each time, while an
 * off-screen one holds a counted buffer the screen may share. A blit checks sizes first, then
 * shares or stretches pixels, and presents the result last.
 */
#include <algorithm>
#include <cstring>

#include "live_objects.h"
#include "objects.h"
#include "pixel_format.h"
#include "video/screen.h"

namespace winlayer::ddraw {
namespace {

// Allocated once and never deleted, so a surface destroyed late in the process's exit can still
// remove itself from the registry.
LiveObjects<Surface>& Surfaces() {
  static LiveObjects<Surface>* surfaces = new LiveObjects<Surface>;
  return *surfaces;
}

// Adds no state of its own: each method only records its arguments and forwards to the Surface
// that traced() supplies.
class SurfaceFacet final : public com::Facet<IDirectDrawSurface, Surface> {
 public:
  explicit SurfaceFacet(com::Object& owner)
      : Facet(owner, WINLAYER_FACET_NAMES(IDirectDrawSurface)) {}

  HRESULT STDMETHODCALLTYPE Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpDDSrcSurface,
                                LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpDDBltFx) override {
    const RECT* to = lpDestRect;
    const RECT* from = lpSrcRect;
    return traced("IDirectDrawSurface::Blt",
                  trace::Args(to, lpDDSrcSurface, from, trace::Hex{dwFlags}, lpDDBltFx),
                  [&](Surface& surface) {
                    return surface.blt(to, lpDDSrcSurface, from, dwFlags, lpDDBltFx);
                  });
  }

  HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC lpDDSurfaceDesc) override {
    return traced("IDirectDrawSurface::GetSurfaceDesc",
                  trace::Args(static_cast<const DDSURFACEDESC*>(lpDDSurfaceDesc)),
                  [&](Surface& surface) { return surface.getSurfaceDesc(lpDDSurfaceDesc); });
  }

  HRESULT STDMETHODCALLTYPE SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) override {
    return traced("IDirectDrawSurface::SetClipper", trace::Args(lpDDClipper),
                  [&](Surface& surface) { return surface.setClipper(lpDDClipper); });
  }
};

// A description with any other flag is refused, so a program learns that a field would have been
// ignored.
constexpr DWORD kKnownFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
constexpr DWORD kKinds = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN;
// Every surface of the layer lives in system memory.
constexpr DWORD kKnownCaps = kKinds | DDSCAPS_SYSTEMMEMORY;

// Rows start on 16-byte boundaries, as a display driver's would.
int PitchFor(DWORD width) { return static_cast<int>((width * 4 + 15) / 16 * 16); }

// Settles everything Create relies on, so that Create can convert sizes and pick a format without
// further checks. The order decides which error a description with several faults gets:
// parameters, then capabilities, then size, then pixel format.
HRESULT CheckDescription(const DDSURFACEDESC& desc) {
  if (desc.dwSize != sizeof(DDSURFACEDESC) || (desc.dwFlags & ~kKnownFlags) != 0 ||
      (desc.dwFlags & DDSD_CAPS) == 0) {
    return DDERR_INVALIDPARAMS;
  }
  DWORD caps = desc.ddsCaps.dwCaps;
  // Exactly one kind must be set: with both bits or neither, kind equals neither constant and the
  // description is refused.
  DWORD kind = caps & kKinds;
  if ((caps & ~kKnownCaps) != 0 ||
      (kind != DDSCAPS_PRIMARYSURFACE && kind != DDSCAPS_OFFSCREENPLAIN)) {
    return DDERR_INVALIDCAPS;
  }
  constexpr DWORD kSize = DDSD_HEIGHT | DDSD_WIDTH;
  if (kind == DDSCAPS_PRIMARYSURFACE) {
    // The primary is the screen: its size and format are the display mode's.
    return (desc.dwFlags & (kSize | DDSD_PIXELFORMAT)) == 0 ? DD_OK : DDERR_INVALIDPARAMS;
  }
  // The upper limit also keeps the later casts to int and the pitch calculation in range.
  if ((desc.dwFlags & kSize) != kSize || desc.dwWidth == 0 || desc.dwHeight == 0 ||
      desc.dwWidth > kMaxSide || desc.dwHeight > kMaxSide) {
    return DDERR_INVALIDPARAMS;
  }
  if ((desc.dwFlags & DDSD_PIXELFORMAT) != 0 && !IsSupportedFormat(desc.ddpfPixelFormat)) {
    return DDERR_INVALIDPIXELFORMAT;
  }
  return DD_OK;
}

RECT WholeOf(const Plane& plane) { return RECT{0, 0, plane.width, plane.height}; }

// Inverted rectangles count as empty too, which Intersection relies on: columns 0 to 10 and 20 to
// 30 give left 20 and right 10, meaning nothing in common.
bool IsEmpty(const RECT& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

RECT Intersection(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap.
bool Overlap(const RECT& a, const RECT& b) { return !IsEmpty(Intersection(a, b)); }

}  // namespace

Surface::Surface(DWORD caps, const DDPIXELFORMAT& format, int width, int height,
                 video::BufferRef pixels, int pitch)
    : pointer_(addFacet<SurfaceFacet>(IID_IDirectDrawSurface)),
      caps_(caps),
      format_(format),
      width_(width),
      height_(height),
      pixels_(std::move(pixels)),
      pitch_(pitch) {
  // From here on Find can turn the interface pointer back into this object.
  Surfaces().add(pointer_, this);
}

// Leaves the registry first, so Find no longer returns a surface that is being torn down, then
// gives back the reference setClipper took.
Surface::~Surface() {
  Surfaces().remove(this);
  if (clipper_ != nullptr) {
    clipper_->release();
  }
}

Surface* Surface::Find(const IUnknown* pointer) { return Surfaces().find(pointer); }

// Writes out only on success; a refused description or a failed allocation leaves it untouched.
HRESULT Surface::Create(const DDSURFACEDESC* desc, IDirectDrawSurface** out) {
  if (desc == nullptr) {
    return DDERR_INVALIDPARAMS;
  }
  if (HRESULT check = CheckDescription(*desc); FAILED(check)) {
    return check;
  }
  // Added even when the program did not ask for it, so getSurfaceDesc reports it for both kinds.
  DWORD caps = desc->ddsCaps.dwCaps | DDSCAPS_SYSTEMMEMORY;
  Surface* surface;
  if ((caps & DDSCAPS_PRIMARYSURFACE) != 0) {
    // The zero size and empty buffer are placeholders: code that uses width_, height_, pitch_ or
    // pixels_ must rule out the primary first, or go through layout(), readable() or writable().
    surface = new Surface(caps, ScreenFormat(), 0, 0, video::BufferRef(), 0);
  } else {
    // A width of 5 takes 20 bytes and is rounded up to a pitch of 32. At the largest size, 8192 by
    // 8192, the pitch is 32768 and the buffer 268435456 bytes.
    int pitch = PitchFor(desc->dwWidth);
    std::size_t bytes = static_cast<std::size_t>(pitch) * desc->dwHeight;
    video::BufferRef pixels = video::Pool().acquire(bytes, video::Fill::Black);
    if (!pixels) {
      return DDERR_OUTOFMEMORY;
    }
    DDPIXELFORMAT format =
        (desc->dwFlags & DDSD_PIXELFORMAT) != 0 ? desc->ddpfPixelFormat : ScreenFormat();
    surface = new Surface(caps, format, static_cast<int>(desc->dwWidth),
                          static_cast<int>(desc->dwHeight), std::move(pixels), pitch);
  }
  *out = surface->pointer_;
  return DD_OK;
}

Plane Surface::readable() {
  if (primary()) {
    video::Pixels screen = video::ScreenPixels();
    return Plane{reinterpret_cast<std::uint8_t*>(screen.bits), screen.width, screen.height,
                 screen.pitch};
  }
  return Plane{pixels_->data(), width_, height_, pitch_};
}

Plane Surface::writable() {
  if (primary()) {
    video::Pixels screen = video::WritableScreen();
    return Plane{reinterpret_cast<std::uint8_t*>(screen.bits), screen.width, screen.height,
                 screen.pitch};
  }
  // May put a different buffer in pixels_, so the plane is built only afterwards; a bits pointer
  // obtained earlier may no longer be this surface's.
  video::Unshare(pixels_);
  return readable();
}

Plane Surface::layout() {
  if (primary()) {
    video::Pixels screen = video::ScreenPixels();
    return Plane{nullptr, screen.width, screen.height, screen.pitch};
  }
  return Plane{nullptr, width_, height_, pitch_};
}

// The primary is ruled out before pixels_ is dereferenced, since its buffer is empty. Only the
// byte count is compared, so the caller must have laid the rows out at this surface's pitch. On
// success the caller's reference is moved from; on failure it is left as it was.
bool Surface::takePixels(video::BufferRef& pixels) {
  if (primary() || !pixels || pixels->size() != pixels_->size()) {
    return false;
  }
  pixels_ = std::move(pixels);
  return true;
}

void Surface::showChanged(const RECT& area) {
  if (!primary()) {
    return;
  }
  // Callers may pass areas reaching past the screen; only the part on it is presented, and nothing
  // if none is left.
  RECT shown = Intersection(area, WholeOf(layout()));
  if (!IsEmpty(shown)) {
    video::Present(shown);
  }
}

HRESULT Surface::getSurfaceDesc(DDSURFACEDESC* desc) {
  if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) {
    return DDERR_INVALIDPARAMS;
  }
  // The layout is enough here, so describing a surface never separates it from a buffer shared
  // with the screen.
  Plane pixels = layout();
  // The whole record is written, padding included: nothing of what the
  // caller had in it stays.
  std::memset(desc, 0, sizeof(DDSURFACEDESC));
  desc->dwSize = sizeof(DDSURFACEDESC);
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwHeight = static_cast<DWORD>(pixels.height);
  desc->dwWidth = static_cast<DWORD>(pixels.width);
  desc->lPitch = pixels.pitch;
  desc->ddpfPixelFormat = format_;
  desc->ddsCaps.dwCaps = caps_;
  return DD_OK;
}

HRESULT Surface::setClipper(IDirectDrawClipper* clipper) {
  // A null clipper detaches the one attached.
  Clipper* attached = nullptr;
  if (clipper != nullptr) {
    attached = Clipper::Find(clipper);
    if (attached == nullptr) {
      return DDERR_INVALIDOBJECT;
    }
    // Taken before the old reference is released: when the same clipper is attached again,
    // releasing first could destroy it. An unknown clipper has already returned, leaving the old
    // one attached.
    attached->addRef();
  }
  if (clipper_ != nullptr) {
    clipper_->release();
  }
  clipper_ = attached;
  return DD_OK;
}

// Without a clipper the destination must lie on the surface; with one it
// is cut to the window's client area and to the surface.
HRESULT Surface::destinationClip(const RECT& to, const Plane& target, RECT& clip) const {
  RECT whole = WholeOf(target);
  if (clipper_ == nullptr) {
    // No cutting happens in this case: the blit writes the whole destination or fails.
    clip = to;
    return Contains(whole, to) ? DD_OK : DDERR_INVALIDRECT;
  }
  RECT window;
  if (HRESULT visible = clipper_->visibleArea(window); FAILED(visible)) {
    return visible;
  }
  // On an 800-wide screen, a destination and window both spanning columns 700 to 900 give a clip
  // of 700 to 800. The result may be empty, which the caller must check.
  clip = Intersection(Intersection(to, whole), window);
  return DD_OK;
}

HRESULT Surface::blt(const RECT* to, IDirectDrawSurface* source, const RECT* from, DWORD flags,
                     const DDBLTFX* effects) {
  // Blits finish before Blt returns, so DDBLT_WAIT never has to wait.
  if ((flags & ~DDBLT_WAIT) != 0) {
    return DDERR_UNSUPPORTED;
  }
  if (effects != nullptr || source == nullptr) {
    return DDERR_INVALIDPARAMS;
  }
  Surface* input = Find(source);
  if (input == nullptr) {
    return DDERR_INVALIDOBJECT;
  }
  if (!SameFormat(format_, input->format_)) {
    return DDERR_INVALIDPIXELFORMAT;
  }
  // Layouts suffice for all the checks, so a refused blit neither fetches pixels nor unshares a
  // buffer.
  Plane targetLayout = layout();
  Plane sourceLayout = input->layout();
  RECT toRect = to != nullptr ? *to : WholeOf(targetLayout);
  RECT fromRect = from != nullptr ? *from : WholeOf(sourceLayout);
  // Only the source must lie within its surface here; whether the destination may reach outside
  // depends on the clipper and is decided next.
  if (IsEmpty(toRect) || IsEmpty(fromRect) || !Contains(WholeOf(sourceLayout), fromRect)) {
    return DDERR_INVALIDRECT;
  }
  RECT clip;
  if (HRESULT clipped = destinationClip(toRect, targetLayout, clip); FAILED(clipped)) {
    return clipped;
  }
  // A destination wholly hidden or off the surface is a success that writes nothing.
  if (IsEmpty(clip)) {
    return DD_OK;
  }
  // Rows would be read after being written.
  if (input == this && Overlap(fromRect, clip)) {
    return DDERR_UNSUPPORTED;
  }
  // Sharing is tried only for a matching pair, and if ShowAsScreen declines, the pixels are copied
  // after all. Formats were already compared above, so showable does not look at them.
  if (!showable(*input, fromRect, toRect, clip) || !video::ShowAsScreen(input->pixels_)) {
    Stretch(input->readable(), fromRect, writable(), toRect, clip);
  }
  showChanged(clip);
  return DD_OK;
}

// The source's whole pixels over the whole screen, 1:1, laid out as the
// screen's: the screen can take its memory instead of a copy.
bool Surface::showable(const Surface& source, const RECT& from, const RECT& to, const RECT& clip) {
  // A primary source has no buffer of its own to hand over.
  if (!primary() || source.primary()) {
    return false;
  }
  Plane screen = layout();
  RECT whole = WholeOf(screen);
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // The pitch must match because the buffer is taken as it is laid out. Comparing clip as well
  // keeps a window that covers only part of the screen on the copying path, where the pixels
  // outside it stay unchanged.
  return source.width_ == screen.width && source.height_ == screen.height &&
         source.pitch_ == screen.pitch && same(from, whole) && same(to, whole) && same(clip, whole);
}

}  // namespace winlayer::ddraw
