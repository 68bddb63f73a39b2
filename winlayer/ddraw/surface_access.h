// What other services of the layer reach of DirectDraw surfaces.
#pragma once

#include <cstdint>
#include <memory>

#include <ddraw.h>

#include "video/pixel_memory.h"

namespace winlayer::ddraw {

struct SurfaceView {
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes
  DDPIXELFORMAT format{};
};

// The pixels of one of the layer's live surfaces, to read or change; false
// for anything else.
bool AccessSurface(IDirectDrawSurface* surface, SurfaceView& view);
// Its size, pitch and format alone (bits null), which cost nothing.
bool DescribeSurface(IDirectDrawSurface* surface, SurfaceView& view);

// Whether the object is one of the layer's live DirectDraw objects,
// through any of its interfaces.
bool IsLayerDirectDraw(IUnknown* object);

// Gives an off-screen surface these bytes as its whole pixels, at its
// pitch, in exchange for its previous ones: nothing is copied. False, and
// nothing changes, for the primary surface or bytes of another size.
bool ExchangePixels(IDirectDrawSurface* surface, std::unique_ptr<video::PixelMemory>& pixels);

// Shows what was written into a surface outside of Blt, if it is the
// primary surface.
void SurfaceChanged(IDirectDrawSurface* surface, const RECT& area);

}  // namespace winlayer::ddraw
