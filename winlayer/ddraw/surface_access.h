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

// The pixels of one of the layer's live surfaces, to read or change (pixels
// the screen holds too are copied first); false for anything else.
bool AccessSurface(IDirectDrawSurface* surface, SurfaceView& view);
// Its size, pitch and format alone (bits null), which cost nothing.
bool DescribeSurface(IDirectDrawSurface* surface, SurfaceView& view);

// Whether the object is one of the layer's live DirectDraw objects,
// through any of its interfaces.
bool IsLayerDirectDraw(IUnknown* object);

// Hands a buffer on to an off-screen surface as its whole pixels, at its
// pitch, in place of its previous ones: nothing is copied. False, and
// nothing changes, for the primary surface or a buffer of another size.
bool TakePixels(IDirectDrawSurface* surface, video::BufferRef& pixels);

// Shows what was written into a surface outside of Blt, if it is the
// primary surface.
void SurfaceChanged(IDirectDrawSurface* surface, const RECT& area);

}  // namespace winlayer::ddraw
