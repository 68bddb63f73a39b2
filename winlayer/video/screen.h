// The screen's face: what the services that draw, present and make pixel
// memory see of the video device, whichever backend serves (device.h is the
// backends' own interface). On the program's thread unless said otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include <windows.h>

#include "pixel_memory.h"

namespace winlayer::video {

// The screen's pixels: 32-bit XRGB (0x00RRGGBB), pitch in bytes.
struct Pixels {
  std::uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

// The screen's pixels, to read (ScreenToChange to change them).
Pixels ScreenPixels();

// Memory for pixels from the current device (see Device::makePixelMemory),
// from any thread.
std::unique_ptr<PixelMemory> MakePixelMemory(std::size_t bytes);
// Has the current device get ready to take that memory as the screen (see
// Device::prepare), on the program's thread.
void PreparePixelMemory(PixelMemory& memory);

// An owner of pixels that the screen took in place of its own
// (LendToScreen): its pixels are the screen's now, while its memory holds
// the screen's previous ones, until the screen changes in any other way.
class ScreenLender {
 public:
  // The screen is about to change: its pixels, the lender's own, are
  // copied back into the lender's memory.
  virtual void takeBack(const Pixels& screen) = 0;

 protected:
  ~ScreenLender() = default;
};

// The lender's memory, which holds a whole screen at its pitch, becomes the
// screen's pixels, and the screen's previous memory the lender's (see
// ScreenLender); false, with nothing changed, where the device cannot. A
// previous lender takes its pixels back first; the lender of the screen's
// pixels has nothing more to do. On the program's thread,
// like the calls below.
bool LendToScreen(ScreenLender& lender, std::unique_ptr<PixelMemory>& memory);
// The lender's pixels are its own again, copied back from the screen if it
// lends them: it is about to read or change them.
void ReclaimLoan(ScreenLender& lender);
// The lender's pixels are its own again without a copy: its memory is
// given new ones, or it is going.
void EndLoan(const ScreenLender& lender);
// The screen's pixels, to be changed: a lender takes its own back first.
Pixels ScreenToChange();
// A new screen of that size, black (Device::resizeScreen); a lender takes
// its pixels back first.
bool ResizeScreen(int width, int height);

// Shows that part of the screen on the device; then the frame is on the
// screen, and each observer is told so, on the presenting thread.
void Present(const RECT& area);

// What instruments that watch frames reach the screen (the timing record)
// are told: a device that waits for its display to show a frame tells when
// the frame has been handed over to the display (Sent), before it waits;
// every present ends with the frame on the screen (Shown).
enum class PresentStage { Sent, Shown };
void ObservePresents(void (*observer)(PresentStage));

// Wakes the device's wait, if there is a device; from any thread.
void WakeDevice();

}  // namespace winlayer::video
