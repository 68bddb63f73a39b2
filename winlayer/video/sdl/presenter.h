// How the SDL device keeps the screen's pixels and brings them into its
// window. Two ways: the display server scales the screen into the window
// (server_presenter.cpp, X11 with MIT-SHM and RENDER), or the device scales
// it into the window's framebuffer itself (framebuffer_presenter.cpp), which
// works everywhere SDL does.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "video/device.h"
#include "video/scaler.h"

namespace winlayer::video::sdl {

// Which part of the screen the window shows (viewed) and the rectangle of
// the window it fills (picture); the rest of the window is black. Each
// window pixel shows the screen pixel it maps back to, as Scaler draws it.
struct Layout {
  Area viewed;
  Area picture;
};

class Presenter {
 public:
  virtual ~Presenter() = default;

  // A new screen of that size, black. False, with the previous screen kept,
  // when there is no memory or the display refused it.
  virtual bool resize(int width, int height) = 0;
  virtual Pixels screen() = 0;
  // Whether takeAsScreen can take memory the device makes with
  // MakeSharedPixels.
  virtual bool sharesMemory() const { return false; }
  // Holds a buffer of a whole screen as the screen's pixels
  // (Device::takeAsScreen); false where it cannot.
  virtual bool takeAsScreen(const BufferRef&) { return false; }
  // The buffer the screen holds, if the screen is one of the pool's.
  virtual const BufferRef* screenBuffer() const { return nullptr; }
  // Gets ready to take the memory later: what takeAsScreen would do the
  // first time is done now, outside the frame it is taken for.
  virtual void prepare(PixelMemory&) {}

  // Shows a piece of the screen (inside layout.viewed) in the window: handed
  // to the display when it returns, which may show it a little later. False
  // when the display refused (this or, told only now, the previous one): the
  // presenter then shows nothing more, but its screen keeps its pixels.
  virtual bool show(const Layout& layout, const Area& piece) = 0;
  // Draws the whole window again: the picture and the black around it.
  virtual bool redraw(const Layout& layout) = 0;
  // Waits until the display has shown what was presented: before a wait for
  // input, or a write to the screen. False as show is.
  virtual bool finish() { return true; }

  // Why the display refused, once it has; empty before.
  virtual std::string refusal() const = 0;
};

// Scales the screen into the window's framebuffer: an SDL surface in memory
// of the given size, black; null when there is no memory for it.
std::unique_ptr<Presenter> MakeFramebufferPresenter(SDL_Window* window, int width, int height);

// Memory the X server can share, for the server's presenter to take as the
// screen; null when there is none. From any thread.
std::unique_ptr<PixelMemory> MakeSharedPixels(std::size_t bytes);

// Keeps the screen in memory shared with the X server and has the server
// scale it into the window. Null, with the reason in why, where the window
// is not on X11 or the server cannot do it.
std::unique_ptr<Presenter> MakeServerPresenter(SDL_Window* window, int width, int height,
                                               std::string& why);

}  // namespace winlayer::video::sdl
