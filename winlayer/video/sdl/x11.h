// What the SDL device asks of X11 itself, below SDL: whether a window
// manager runs, and which X errors are no reason to end the program.
#pragma once

#include <SDL.h>

namespace winlayer::video::sdl {

// Whether a window manager looks after the window: full screen is a request
// to one, and without one SDL waits 100 ms for an answer that never comes.
// True where the window is not on X11.
bool WindowManagerRuns(SDL_Window* window);

// Xlib's default error handler ends the program for any error. An error
// about one of the device's own windows (SDL sends a wake-up event to the
// window a thread waits on, which may be going at that very moment) is no
// reason to: it is passed over. Every other error keeps its usual effect.
class XErrors {
 public:
  // Before SDL opens its displays, so that SDL's own handler hands on to us.
  static void Install();
  // A window of the device, whose errors are passed over.
  static void Remember(SDL_Window* window);
};

}  // namespace winlayer::video::sdl
