// Writing a 32-bit frame into a rectangle of a DirectDraw surface, in the
// surface's own pixel format.
#pragma once

#include <windows.h>

#include "ddraw/surface_access.h"
#include "media/frame_queue.h"

namespace winlayer::mmstream {

// 32-bit RGB with one byte for each of red, green and blue, in any order.
bool CanWrite(const DDPIXELFORMAT& format);

// Whether the rectangle is a non-empty part of the surface.
bool FitsIn(const RECT& area, const ddraw::SurfaceView& view);

// Writes the frame's top-left part that fits into area, and nothing outside
// it. The surface's format must be one CanWrite accepts.
void WriteFrame(const media::Frame& frame, const ddraw::SurfaceView& view, const RECT& area);

// Whether the frame's pixels are, byte for byte, what WriteFrame would make
// of the whole surface: area is all of it, of the frame's size, its rows
// packed at the surface's pitch, in the surface's channel order.
bool FrameIsWholeSurface(const media::Frame& frame, const ddraw::SurfaceView& view,
                         const RECT& area);

}  // namespace winlayer::mmstream
