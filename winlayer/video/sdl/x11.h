// What the SDL device asks of X11 itself, below SDL: whether a window
// manager runs, which X errors are no reason to end the program, and the
// errors of its own requests.
#pragma once

#include <SDL.h>

#include <optional>

// As Xlib declares it, without the rest of Xlib's names.
typedef struct _XDisplay Display;

namespace winlayer::video::sdl {

// The X display and window an SDL window is; none where it is not on X11.
struct X11Window {
  Display* display;
  unsigned long window;  // an XID
};
std::optional<X11Window> X11WindowOf(SDL_Window* window);

// Whether a window manager looks after the window: full screen is a request
// to one, and without one SDL waits 100 ms for an answer that never comes.
// True where the window is not on X11.
bool WindowManagerRuns(SDL_Window* window);

// Has the server fill what nobody has drawn in the window yet (as it is
// mapped, or grown by the window manager before the device redraws) with
// black, and keep what it shows as it grows; left to SDL, such parts show
// whatever was on the screen there. Nothing where the window is not on X11.
void PaintBlackBehind(SDL_Window* window);

// The exit status of a program whose X server has gone, as Xlib's own.
constexpr int kDisplayLostStatus = 1;

// Xlib's default error handler ends the program for any error. An error
// about a window that has gone (one of the device's own, to which SDL sends
// a wake-up as it goes, or another client's that the device or SDL asked
// about) is no reason to: it is passed over. Every other error keeps its
// usual effect.
// A lost connection ends the program at once, touching it no more (the
// status above, a line on stderr).
class XErrors {
 public:
  // Before SDL opens its displays, so that SDL's own handler hands on to us.
  static void Install();
};

// A message box's process (box_process.h) leaves without a word as the
// connection is lost: the program tells.
void LeaveQuietlyWhenDisplayLost();

// The errors the server answers the device's own requests with, from the
// watch's making on, on its display and thread: kept here instead of ending
// the program. One watch at a time.
class XRequestErrors {
 public:
  explicit XRequestErrors(Display* display);
  ~XRequestErrors();
  XRequestErrors(const XRequestErrors&) = delete;
  XRequestErrors& operator=(const XRequestErrors&) = delete;

  // Waits until the server has done every request sent so far; the code of
  // the first error among those watched, Success (0) when there was none.
  int sync();

 private:
  Display* display_;
};

// The same watch, answered later: the requests sent from its making until
// send() are followed by a round trip whose reply, once it has come, says
// that the server has done them. The program goes on meanwhile; requests
// sent after send() are not watched. One watch at a time: this one is open
// until its reply is taken (collect, or its end).
class XLaterErrors {
 public:
  explicit XLaterErrors(Display* display);
  ~XLaterErrors();
  XLaterErrors(const XLaterErrors&) = delete;
  XLaterErrors& operator=(const XLaterErrors&) = delete;

  // Ends the requests watched, asks for the round trip behind them and has
  // all of it sent.
  void send();
  // Sends, if that is still to do, and waits for the reply, if it has not
  // come; the code of the first error among the requests watched, Success
  // (0) when there was none. The watch is closed. A lost connection ends
  // the program here, as anywhere.
  int collect();

 private:
  Display* display_;
  unsigned int sequence_ = 0;
  bool sent_ = false;
  bool collected_ = false;
};

}  // namespace winlayer::video::sdl
