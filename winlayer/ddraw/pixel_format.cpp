/*
 * Describes the screen's pixel format and decides which formats a surface may have and which two
 * count as equal. Surface creation calls IsSupportedFormat, and Blt refuses surfaces that
 * SameFormat tells apart.
 */
#include "pixel_format.h"

#include <array>

namespace winlayer::ddraw {
namespace {

bool IsByteMask(DWORD mask) {
  return mask == 0x000000FF || mask == 0x0000FF00 || mask == 0x00FF0000 || mask == 0xFF000000;
}

}  // namespace

DDPIXELFORMAT ScreenFormat() {
  DDPIXELFORMAT format{};
  format.dwSize = sizeof(DDPIXELFORMAT);
  format.dwFlags = DDPF_RGB;
  format.dwRGBBitCount = 32;
  format.dwRBitMask = 0x00FF0000;
  format.dwGBitMask = 0x0000FF00;
  format.dwBBitMask = 0x000000FF;
  return format;
}

bool IsSupportedFormat(const DDPIXELFORMAT& format) {
  bool alpha = format.dwFlags == (DDPF_RGB | DDPF_ALPHAPIXELS);
  if (format.dwSize != sizeof(DDPIXELFORMAT) || (format.dwFlags != DDPF_RGB && !alpha) ||
      format.dwRGBBitCount != 32) {
    return false;
  }
  const std::array<DWORD, 3> colours = {format.dwRBitMask, format.dwGBitMask, format.dwBBitMask};
  DWORD used = 0;
  for (DWORD mask : colours) {
    // A mask that shares a byte with an earlier one would make two channels the same. Masks
    // 00FF0000, 0000FF00 and 000000FF leave used at 00FFFFFF, so the alpha mask must be FF000000.
    if (!IsByteMask(mask) || (used & mask) != 0) {
      return false;
    }
    used |= mask;
  }
  // With alpha it takes the one byte left; without, there is none.
  return format.dwRGBAlphaBitMask == (alpha ? ~used : 0);
}

// dwSize and dwFourCC are not compared; the latter has no meaning for RGB formats.
bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
  return a.dwFlags == b.dwFlags && a.dwRGBBitCount == b.dwRGBBitCount &&
         a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
         a.dwBBitMask == b.dwBBitMask && a.dwRGBAlphaBitMask == b.dwRGBAlphaBitMask;
}

}  // namespace winlayer::ddraw
