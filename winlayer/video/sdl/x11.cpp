#include "x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

namespace winlayer::video::sdl {
namespace {

// The windows of the last devices: errors about them may come late.
constexpr unsigned kRemembered = 8;
std::atomic<XID> ourWindows[kRemembered] = {};
std::atomic<unsigned> nextWindow = 0;
XErrorHandler previousHandler = nullptr;

bool Ours(XID resource) {
  return std::any_of(std::begin(ourWindows), std::end(ourWindows),
                     [resource](const std::atomic<XID>& window) { return window == resource; });
}

int HandleXError(Display* display, XErrorEvent* error) {
  bool aboutAWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (aboutAWindow && error->resourceid != None && Ours(error->resourceid)) {
    return 0;
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

}  // namespace

void XErrors::Install() {
  static std::once_flag once;
  std::call_once(once, [] { previousHandler = XSetErrorHandler(HandleXError); });
}

void XErrors::Remember(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    ourWindows[nextWindow++ % kRemembered] = info.info.x11.window;
  }
}

bool WindowManagerRuns(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return true;
  }
  Display* display = info.info.x11.display;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) {
    return false;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) {
    XFree(data);
  }
  return status == Success && type == XA_WINDOW && count == 1;
}

}  // namespace winlayer::video::sdl
