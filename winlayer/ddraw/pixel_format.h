// The pixel formats the layer's surfaces can have: 32 bits, one byte per
// channel, in any order. Blits copy whole pixels, so they only ever go
// between surfaces of the same format.
#pragma once

#include <ddraw.h>

namespace winlayer::ddraw {

// The screen's format: 0x00RRGGBB.
DDPIXELFORMAT ScreenFormat();

bool IsSupportedFormat(const DDPIXELFORMAT& format);

bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b);

}  // namespace winlayer::ddraw
