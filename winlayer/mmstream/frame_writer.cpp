/*
 * Copies 32-bit frames into a rectangle of a surface whose channel order may differ from the
 * frame's. The masks in the surface's format are turned into bit shifts, and these decide between
 * copying whole rows and rebuilding the pixels one by one. WriteFrame checks neither the format
 * nor the rectangle itself, so CanWrite and FitsIn must hold before it is called.
 */
#include "frame_writer.h"

#include <algorithm>
#include <cstring>

namespace winlayer::mmstream {
namespace {

// The bit position of a mask that is one whole byte, or -1.
int ByteShift(DWORD mask) {
  // A mask of 0x00FF0000 gives 16; a 16-bit format's 0xF800 matches none of the four bytes and
  // gives -1.
  for (int shift = 0; shift < 32; shift += 8) {
    if (mask == 0xFFu << shift) {
      return shift;
    }
  }
  return -1;
}

struct Shifts {
  int red;
  int green;
  int blue;
};

Shifts ShiftsOf(const DDPIXELFORMAT& format) {
  return {ByteShift(format.dwRBitMask), ByteShift(format.dwGBitMask), ByteShift(format.dwBBitMask)};
}

}  // namespace

bool CanWrite(const DDPIXELFORMAT& format) {
  if ((format.dwFlags & DDPF_RGB) == 0 || format.dwRGBBitCount != 32) {
    return false;
  }
  Shifts shifts = ShiftsOf(format);
  // Two channels with the same shift would be ORed into one byte, so the three must differ.
  return shifts.red >= 0 && shifts.green >= 0 && shifts.blue >= 0 && shifts.red != shifts.green &&
         shifts.red != shifts.blue && shifts.green != shifts.blue;
}

bool FitsIn(const RECT& area, const ddraw::SurfaceView& view) {
  return area.left >= 0 && area.top >= 0 && area.left < area.right && area.top < area.bottom &&
         area.right <= view.width && area.bottom <= view.height;
}

bool FrameIsWholeSurface(const media::Frame& frame, const ddraw::SurfaceView& view,
                         const RECT& area) {
  Shifts shifts = ShiftsOf(view.format);
  // The pitch must be exact: a 640-pixel row takes 2560 bytes, and padding after it would displace
  // the rows below.
  return area.left == 0 && area.top == 0 && area.right == view.width &&
         area.bottom == view.height && frame.width == view.width && frame.height == view.height &&
         view.pitch == frame.width * 4 && shifts.red == 16 && shifts.green == 8 && shifts.blue == 0;
}

void WriteFrame(const media::Frame& frame, const ddraw::SurfaceView& view, const RECT& area) {
  int width = std::min<int>(frame.width, area.right - area.left);
  int height = std::min<int>(frame.height, area.bottom - area.top);
  Shifts shifts = ShiftsOf(view.format);
  bool sameOrder = shifts.red == 16 && shifts.green == 8 && shifts.blue == 0;
  for (int y = 0; y < height; ++y) {
    // The source advances by the frame's full width even when width was clipped, or the rows would
    // slant.
    const std::uint8_t* from = frame.pixels->data() + static_cast<std::size_t>(y) * frame.width * 4;
    std::uint8_t* to =
        view.bits + static_cast<std::ptrdiff_t>(area.top + y) * view.pitch + area.left * 4;
    if (sameOrder) {
      // This takes the frame's fourth byte along, while the loop below leaves the byte outside the
      // three masks zero.
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = from + x * 4;  // B, G, R, A
      std::uint32_t value = std::uint32_t{pixel[2]} << shifts.red |
                            std::uint32_t{pixel[1]} << shifts.green |
                            std::uint32_t{pixel[0]} << shifts.blue;
      std::memcpy(to + x * 4, &value, 4);
    }
  }
}

}  // namespace winlayer::mmstream
