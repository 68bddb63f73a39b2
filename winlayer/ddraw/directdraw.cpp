/*
 * Implements the DirectDraw object, which creates clippers and surfaces and sets an emulated
 * display mode, behind the interfaces IDirectDraw and IDirectDraw3. A call arrives at a facet,
 * which passes its work to traced(); the work runs on the shared object unless the reference was
 * released or a fault rule answers. The object keeps both facet pointers in a process-wide
 * registry from its construction to its destruction, and Find uses that to get from an interface
 * pointer back to the object.
 */
#include "live_objects.h"
#include "objects.h"
#include "video/screen.h"

namespace winlayer::ddraw {
namespace {

// Never deleted, so objects destroyed while the process exits can still take themselves off the
// list.
LiveObjects<DirectDraw>& DirectDraws() {
  static LiveObjects<DirectDraw>* objects = new LiveObjects<DirectDraw>;
  return *objects;
}

// What IDirectDraw and IDirectDraw3 have in common; the trace names the
// interface the call came through.
template <class I>
class DirectDrawMethods : public com::Facet<I, DirectDraw> {
 public:
  HRESULT STDMETHODCALLTYPE CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper,
                                          IUnknown* pUnkOuter) override {
    // The out pointer is passed again after the work so that traced() can null it when the work
    // does not run. The base depends on I, so traced must be named through this.
    return this->traced(
        createClipperName_, trace::Args(trace::Hex{dwFlags}, lplpDDClipper, pUnkOuter),
        [&](DirectDraw& ddraw) { return ddraw.createClipper(dwFlags, lplpDDClipper, pUnkOuter); },
        lplpDDClipper);
  }

  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC lpDDSurfaceDesc,
                                          LPDIRECTDRAWSURFACE* lplpDDSurface,
                                          IUnknown* pUnkOuter) override {
    const DDSURFACEDESC* desc = lpDDSurfaceDesc;
    return this->traced(
        createSurfaceName_, trace::Args(desc, lplpDDSurface, pUnkOuter),
        [&](DirectDraw& ddraw) { return ddraw.createSurface(desc, lplpDDSurface, pUnkOuter); },
        lplpDDSurface);
  }

 protected:
  DirectDrawMethods(com::Object& owner, const char* interfaceName, const char* queryName,
                    const char* addRefName, const char* releaseName, const char* createClipperName,
                    const char* createSurfaceName)
      : com::Facet<I, DirectDraw>(owner, interfaceName, queryName, addRefName, releaseName),
        createClipperName_(createClipperName),
        createSurfaceName_(createSurfaceName) {}

 private:
  // Stored as pointers, not copies: the names must last as long as the facet, which outlives its
  // object. String literals do.
  const char* createClipperName_;
  const char* createSurfaceName_;
};

class DirectDrawFacet final : public DirectDrawMethods<IDirectDraw> {
 public:
  // The macro expands to four arguments, interface name, query, AddRef and Release, in the order
  // the base constructor takes them.
  explicit DirectDrawFacet(com::Object& owner)
      : DirectDrawMethods(owner, WINLAYER_FACET_NAMES(IDirectDraw), "IDirectDraw::CreateClipper",
                          "IDirectDraw::CreateSurface") {}

  HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) override {
    return traced(
        "IDirectDraw::SetDisplayMode", trace::Args(dwWidth, dwHeight, dwBPP),
        [&](DirectDraw& ddraw) { return ddraw.setDisplayMode(dwWidth, dwHeight, dwBPP); });
  }
};

class DirectDraw3Facet final : public DirectDrawMethods<IDirectDraw3> {
 public:
  explicit DirectDraw3Facet(com::Object& owner)
      : DirectDrawMethods(owner, WINLAYER_FACET_NAMES(IDirectDraw3), "IDirectDraw3::CreateClipper",
                          "IDirectDraw3::CreateSurface") {}

  HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP,
                                           DWORD dwRefreshRate, DWORD dwFlags) override {
    return traced("IDirectDraw3::SetDisplayMode",
                  trace::Args(dwWidth, dwHeight, dwBPP, dwRefreshRate, trace::Hex{dwFlags}),
                  [&](DirectDraw& ddraw) {
                    return ddraw.setDisplayMode(dwWidth, dwHeight, dwBPP, dwRefreshRate, dwFlags);
                  });
  }
};

// Separates depths that make no sense from those that are merely not offered: setDisplayMode
// answers 15 with DDERR_INVALIDMODE but 16 with DDERR_UNSUPPORTEDMODE.
bool IsDisplayDepth(DWORD bitsPerPixel) {
  return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

}  // namespace

// IDirectDraw comes first, so it is also the object's IUnknown.
DirectDraw::DirectDraw() : pointer_(addFacet<DirectDrawFacet>(IID_IDirectDraw)) {
  // Each facet has its own address, so both are listed, and Find gives the same object for either.
  DirectDraws().add(pointer_, this);
  DirectDraws().add(addFacet<DirectDraw3Facet>(IID_IDirectDraw3), this);
}

// Removal goes by owner and so takes out both entries. It comes before the base destructor
// detaches the facets.
DirectDraw::~DirectDraw() { DirectDraws().remove(this); }

// Null for a pointer that is not listed. Detached facets are never freed, so an old pointer cannot
// match a newer object that reuses its address. No reference is added for the caller.
DirectDraw* DirectDraw::Find(const IUnknown* pointer) { return DirectDraws().find(pointer); }

HRESULT DirectDraw::createClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer) {
  if (out == nullptr) {
    return DDERR_INVALIDPARAMS;
  }
  *out = nullptr;
  // Aggregation is checked before the flags, so a call wrong in both gets CLASS_E_NOAGGREGATION.
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  if (flags != 0) {
    return DDERR_INVALIDPARAMS;
  }
  *out = (new Clipper())->pointer();
  return DD_OK;
}

HRESULT DirectDraw::createSurface(const DDSURFACEDESC* desc, IDirectDrawSurface** out,
                                  IUnknown* outer) {
  if (out == nullptr) {
    return DDERR_INVALIDPARAMS;
  }
  *out = nullptr;
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  // The description goes on unchecked, null included; judging it is left to Surface::Create.
  return Surface::Create(desc, out);
}

// The mode is emulated: the layer's screen takes its size and the device
// shows it scaled over the desktop, whose own mode stays as it is.
HRESULT DirectDraw::setDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel) {
  if (width == 0 || height == 0 || !IsDisplayDepth(bitsPerPixel)) {
    return DDERR_INVALIDMODE;
  }
  // The screen and every surface blitted to it are 32-bit.
  if (bitsPerPixel != 32 || width > kMaxSide || height > kMaxSide) {
    return DDERR_UNSUPPORTEDMODE;
  }
  // Reached only with both sides between 1 and kMaxSide, which is checked before the casts to int.
  if (!video::ResizeScreen(static_cast<int>(width), static_cast<int>(height))) {
    return DDERR_UNSUPPORTEDMODE;
  }
  return DD_OK;
}

// No refresh rate can be honoured on an emulated mode: the device shows the
// screen at the desktop's.
HRESULT DirectDraw::setDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD,
                                   DWORD flags) {
  // Flags are refused before the mode is looked at, while the refresh rate is dropped without an
  // error.
  if (flags != 0) {
    return DDERR_INVALIDPARAMS;
  }
  return setDisplayMode(width, height, bitsPerPixel);
}

}  // namespace winlayer::ddraw
