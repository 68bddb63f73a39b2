// The stretching copy behind IDirectDrawSurface::Blt, on 32-bit pixels.
#pragma once

#include <cstdint>

#include <windows.h>

namespace winlayer::ddraw {

struct Plane {
  std::uint8_t* bits;
  int width;
  int height;
  int pitch;  // bytes
};

// Stretches `from` of src over `to` of dst, nearest neighbour: destination
// column x shows source column from.left + (x - to.left) * fromWidth /
// toWidth, and rows likewise. Only the pixels inside `clip` are written;
// the caller makes sure `from` lies in src, and `clip` in both `to` and dst.
// `to` may reach far outside dst (a window off the screen), so its extent
// is taken in 64 bits.
void Stretch(const Plane& src, const RECT& from, const Plane& dst, const RECT& to,
             const RECT& clip);

}  // namespace winlayer::ddraw
