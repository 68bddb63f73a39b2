// The screen's face: what the services that draw, present and make pixel
// memory see of the video device, whichever backend serves (device.h is the
// backends' own interface). On the program's thread unless said otherwise.
#pragma once

#include <chrono>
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

// The screen's pixels, to read (WritableScreen to change them).
Pixels ScreenPixels();

// The screen holds the buffer (a surface's whole pixels, at the screen's
// size and pitch) as its pixels, without a copy; false, with nothing
// changed, where the device cannot.
bool ShowAsScreen(const BufferRef& buffer);
// The screen's pixels, to be changed: a buffer the screen holds with
// another holder is copied first (Unshare), and the other keeps its pixels.
Pixels WritableScreen();
// A new screen of that size, black (Device::resizeScreen).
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

// What the display's own work adds to presenting a frame, where the device
// does not wait for the display at every present: the time a frame takes
// after the present to reach the screen (lag), and how long presents have
// waited for the display in all (waited), which is part of what presenting
// costs its caller and already counted in the lag. Zero where every present
// waits until the frame is on the screen. From any thread.
struct DisplayTime {
  std::chrono::nanoseconds lag{0};
  std::chrono::nanoseconds waited{0};
};
DisplayTime DisplayTimes();

// Wakes the device's wait, if there is a device; from any thread.
void WakeDevice();

}  // namespace winlayer::video
