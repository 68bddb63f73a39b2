/*
 * Lets other services reach surfaces by interface pointer: each call looks the pointer up among
 * the live objects and forwards to what it finds, and an unknown pointer yields false or does
 * nothing.
 */
#include "surface_access.h"

#include "objects.h"

namespace winlayer::ddraw {

bool AccessSurface(IDirectDrawSurface* surface, SurfaceView& view) {
  Surface* found = Surface::Find(surface);
  if (found == nullptr) {
    return false;
  }
  // Unshares the buffer even if the caller only reads; DescribeSurface avoids that.
  Plane pixels = found->writable();
  view = SurfaceView{pixels.bits, pixels.width, pixels.height, pixels.pitch, found->format()};
  return true;
}

bool DescribeSurface(IDirectDrawSurface* surface, SurfaceView& view) {
  Surface* found = Surface::Find(surface);
  if (found == nullptr) {
    return false;
  }
  Plane layout = found->layout();
  view = SurfaceView{nullptr, layout.width, layout.height, layout.pitch, found->format()};
  return true;
}

bool IsLayerDirectDraw(IUnknown* object) { return DirectDraw::Find(object) != nullptr; }

bool TakePixels(IDirectDrawSurface* surface, video::BufferRef& pixels) {
  Surface* found = Surface::Find(surface);
  return found != nullptr && found->takePixels(pixels);
}

// Needed after writing through AccessSurface, which presents nothing itself.
void SurfaceChanged(IDirectDrawSurface* surface, const RECT& area) {
  if (Surface* found = Surface::Find(surface)) {
    found->showChanged(area);
  }
}

}  // namespace winlayer::ddraw
