// The DirectDrawEx factory, the one way the layer's DirectDraw is reached.
#include <ddrawex.h>

#include "objects.h"
#include "service.h"

namespace winlayer::ddraw {
namespace {

// Keeps no state: each successful createDirectDraw makes a new, separate DirectDraw object.
class Factory : public com::Object {
 public:
  Factory();

  HRESULT createDirectDraw(const GUID* device, DWORD cooperativeLevel, DWORD reserved,
                           IUnknown* outer, IDirectDraw** out);
};

class FactoryFacet final : public com::Facet<IDirectDrawFactory, Factory> {
 public:
  explicit FactoryFacet(com::Object& owner)
      : Facet(owner, WINLAYER_FACET_NAMES(IDirectDrawFactory)) {}

  HRESULT STDMETHODCALLTYPE CreateDirectDraw(GUID* pGUID, HWND hWnd, DWORD dwCoopLevelFlags,
                                             DWORD dwReserved, IUnknown* pUnkOuter,
                                             IDirectDraw** ppDirectDraw) override {
    const GUID* device = pGUID;
    // The window appears in the trace but is not handed on, as createDirectDraw has no use for it.
    return traced(
        "IDirectDrawFactory::CreateDirectDraw",
        trace::Args(device, hWnd, trace::Hex{dwCoopLevelFlags}, dwReserved, pUnkOuter,
                    ppDirectDraw),
        [&](Factory& factory) {
          return factory.createDirectDraw(device, dwCoopLevelFlags, dwReserved, pUnkOuter,
                                          ppDirectDraw);
        },
        ppDirectDraw);
  }
};

Factory::Factory() { addFacet<FactoryFacet>(IID_IDirectDrawFactory); }

// Only the default display exists, shared with the desktop: the window is
// not used at the normal cooperative level, which is the only one offered.
HRESULT Factory::createDirectDraw(const GUID* device, DWORD cooperativeLevel, DWORD reserved,
                                  IUnknown* outer, IDirectDraw** out) {
  if (out == nullptr) {
    return DDERR_INVALIDPARAMS;
  }
  *out = nullptr;
  // Past this point *out is already null, so each refusal below leaves the caller without a
  // pointer.
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  if (device != nullptr || reserved != 0) {
    return DDERR_INVALIDPARAMS;
  }
  // Exclusive full screen is a valid request the layer does not offer, so it gets
  // DDERR_UNSUPPORTED. Any other level, such as DDSCL_FULLSCREEN without DDSCL_EXCLUSIVE, counts
  // as a bad parameter.
  if (cooperativeLevel != DDSCL_NORMAL) {
    bool exclusive = cooperativeLevel == (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    return exclusive ? DDERR_UNSUPPORTED : DDERR_INVALIDPARAMS;
  }
  *out = (new DirectDraw())->pointer();
  return DD_OK;
}

}  // namespace

std::span<const com::ClassEntry> Classes() {
  // The returned span only refers to this array, so it has to be static to outlive the call.
  static const com::ClassEntry classes[] = {
      {&CLSID_DirectDrawFactory, &com::CreateAndQuery<Factory>},
  };
  return classes;
}

}  // namespace winlayer::ddraw
