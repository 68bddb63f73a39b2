// The video device, the interface each backend implements: the screen the
// layer draws on, the window that shows it, its input events and its
// message boxes. WINLAYER_VIDEO picks one at the first use: "sdl" (the
// default) or "headless" (layer.cpp). The services that only draw on the
// screen see it through screen.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "screen.h"

namespace winlayer::video {

// A wait for input with no end but the input itself, or a wake.
inline constexpr int kWaitForever = -1;

struct Event {
  enum class Kind { FocusGained, FocusLost, CloseRequested, KeyDown, KeyUp };
  Kind kind;
  UINT virtualKey = 0;  // for the key events
  bool altDown = false;
  bool shiftDown = false;
};

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};

struct Button {
  int id;
  const char* text;
};

// The buttons of an MB_ type, left to right; the escape button is the one a
// box closed without a button answers with.
struct ButtonSet {
  std::vector<Button> buttons;
  int escape;

  bool offers(int id) const;
  // Which button MB_DEFBUTTONn in the type makes the default (the first
  // where there are fewer), and the answer it gives.
  std::size_t defaultIndex(UINT type) const;
  int defaultAnswer(UINT type) const { return buttons[defaultIndex(type)].id; }
};

// The one table of MB_ types; an unknown type has the OK button alone.
const ButtonSet& ButtonsOf(UINT type);

class Device {
 public:
  virtual ~Device() = default;

  // The name of its backend in the table of video backends.
  virtual const char* backendName() const = 0;

  // The size of the desktop the device shows the screen on.
  virtual SIZE desktopSize() = 0;

  // Gives the screen a new size (the emulated display mode), cleared to
  // black; the previous pixels are gone.
  virtual bool resizeScreen(int width, int height) = 0;
  virtual Pixels screen() = 0;
  // Shows the given part of the screen.
  virtual void present(const RECT& area) = 0;
  // Waits until the display has shown what was presented, where it shows
  // it later: before the screen's pixels change.
  virtual void finishPresents() {}

  // Memory for pixels, of the kind takeAsScreen takes; null when there is
  // none. Called from any thread, by the pool (PixelPool::acquire).
  virtual std::unique_ptr<PixelMemory> makePixelMemory(std::size_t bytes) {
    return MakeHeapPixels(bytes);
  }
  // The screen holds the buffer, which holds a whole screen at its pitch,
  // as its pixels, and lets go of the one it held: the whole screen
  // changes without a copy. False, with nothing changed, where the device
  // cannot (memory of another kind or size).
  virtual bool takeAsScreen(const BufferRef& buffer) = 0;
  // The buffer the screen holds, where it holds one of the pool's (a
  // device that keeps its screen otherwise takes none).
  virtual const BufferRef* screenBuffer() const { return nullptr; }
  // Gets ready to take memory from makePixelMemory as the screen, so that
  // taking it later costs what taking any other does; on the program's
  // thread, for memory made on another.
  virtual void prepare(PixelMemory&) {}

  // A top-level window of the program became visible or was hidden; the
  // device shows the screen while one is visible.
  virtual void windowShown(const RECT& rect, const char* title) = 0;
  virtual void windowHidden() = 0;

  // Takes the next input event, if any.
  virtual bool pollEvent(Event& event) = 0;
  // Waits at most timeoutMs (kWaitForever: until there is one or a wake)
  // for an input event (it stays queued).
  virtual void waitForEvent(int timeoutMs) = 0;
  // Ends the current or next waitForEvent at once: another thread has put
  // a message in the queue. Called from any thread.
  virtual void wake() = 0;

  // Opens a message box; the layer's modal loop then asks for its answer
  // until the box is closed. A box opened while another is open (from the
  // modal loop) nests: the answers come innermost first.
  virtual void openMessageBox(const MessageBoxRequest& request) = 0;
  // The answer (IDOK, IDYES, ...) once the innermost open box has been
  // closed; 0 for a box the device could not show (said on stderr).
  virtual bool messageBoxAnswer(int& answer) = 0;
  // Gives up the innermost open box without waiting for its answer (its
  // modal loop met WM_QUIT).
  virtual void closeMessageBox() = 0;
};

// The device of this process.
Device& CurrentDevice();

// Replaces the device (tests run on a fresh headless device).
void UseDevice(std::unique_ptr<Device> device);

// Memory for pixels from the current device (see Device::makePixelMemory),
// from any thread: the pool's.
std::unique_ptr<PixelMemory> MakePixelMemory(std::size_t bytes);
// Has the current device get ready to take that memory as the screen (see
// Device::prepare): the pool's buffers' (PixelBuffer::prepare).
void PreparePixelMemory(PixelMemory& memory);

// Whether any instrument watches presents: a device does what only they
// need (such as sending its requests ahead of its wait) only then.
bool PresentsObserved();
// The device has handed the frame it presents over to its display.
void TellPresentSent();
// What the device has learnt of its display's time (DisplayTimes): how long
// a frame takes to reach the screen after a present that does not wait for
// it, and a present's wait for the display, which that includes.
void TellDisplayLag(std::chrono::nanoseconds lag);
void TellDisplayWaited(std::chrono::nanoseconds waited);

// The device the layer's root (layer.cpp) chooses among the backends.
std::unique_ptr<Device> OpenChosenDevice();

std::unique_ptr<Device> MakeHeadlessDevice();
// Null, with the reason in why, where SDL shows no display for us.
std::unique_ptr<Device> MakeSdlDevice(std::string& why);

}  // namespace winlayer::video
