/*
 * Binds a window to a clipper and reports where that window's client area lies on the screen.
 * SetHWnd passes through the traced facet to setHWnd, and Surface::destinationClip later asks
 * visibleArea for the rectangle. Only the handle is kept: the area is looked up anew for every
 * blit that is clipped.
 */
#include "live_objects.h"
#include "objects.h"
#include "user/window_geometry.h"

namespace winlayer::ddraw {
namespace {

LiveObjects<Clipper>& Clippers() {
  static LiveObjects<Clipper>* clippers = new LiveObjects<Clipper>;
  return *clippers;
}

class ClipperFacet final : public com::Facet<IDirectDrawClipper, Clipper> {
 public:
  explicit ClipperFacet(com::Object& owner)
      : Facet(owner, WINLAYER_FACET_NAMES(IDirectDrawClipper)) {}

  HRESULT STDMETHODCALLTYPE SetHWnd(DWORD dwFlags, HWND hWnd) override {
    return traced("IDirectDrawClipper::SetHWnd", trace::Args(trace::Hex{dwFlags}, hWnd),
                  [&](Clipper& clipper) { return clipper.setHWnd(dwFlags, hWnd); });
  }
};

}  // namespace

Clipper::Clipper() : pointer_(addFacet<ClipperFacet>(IID_IDirectDrawClipper)) {
  Clippers().add(pointer_, this);
}

Clipper::~Clipper() { Clippers().remove(this); }

Clipper* Clipper::Find(const IUnknown* pointer) { return Clippers().find(pointer); }

// The area is fetched only to prove that the window has one. A refused call leaves the window
// bound before in place.
HRESULT Clipper::setHWnd(DWORD flags, HWND hwnd) {
  RECT area;
  if (flags != 0 || !user::ClientAreaOnScreen(hwnd, area)) {
    return DDERR_INVALIDPARAMS;
  }
  window_ = hwnd;
  return DD_OK;
}

HRESULT Clipper::visibleArea(RECT& area) const {
  // A window destroyed since SetHWnd leaves nothing to clip to.
  if (window_ == nullptr || !user::ClientAreaOnScreen(window_, area)) {
    return DDERR_NOCLIPLIST;
  }
  return DD_OK;
}

}  // namespace winlayer::ddraw
