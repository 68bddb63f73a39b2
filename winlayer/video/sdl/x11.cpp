#include "x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace winlayer::video::sdl {
namespace {

XErrorHandler previousHandler = nullptr;

// The watch on the device's own requests: errors on that display for
// requests from fromSerial to toSerial are kept, the first one's code in
// error.
constexpr unsigned long kOpenEnded = ULONG_MAX;
struct Watch {
  std::atomic<Display*> display{nullptr};
  std::atomic<unsigned long> fromSerial{0};
  std::atomic<unsigned long> toSerial{kOpenEnded};
  std::atomic<int> error{Success};
};
Watch watch;

void OpenWatch(Display* display) {
  watch.error = Success;
  watch.fromSerial = NextRequest(display);
  watch.toSerial = kOpenEnded;
  watch.display = display;
}

bool Watched(Display* display, unsigned long serial) {
  return display == watch.display && serial >= watch.fromSerial && serial <= watch.toSerial;
}

int HandleXError(Display* display, XErrorEvent* error) {
  if (Watched(display, error->serial)) {
    int none = Success;
    watch.error.compare_exchange_strong(none, error->error_code);
    return 0;
  }
  // A window may go at any moment, its owner's or another client's (the
  // window manager's frame, the window that took the focus): asked about
  // just then, the server answers with an error that is no fault of ours.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    return 0;
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// The connection to the X server is lost (the server ended, or took the
// connection away). Xlib's own handler calls exit(), whose handlers and
// destructors then talk to the same connection and wait on it for good.
// The program leaves at once instead, with one line saying why; what must
// go with it is registered with at_quick_exit.
int HandleXIOError(Display*) {
  static const char kLost[] =
      "winlayer: the connection to the X server is lost; the program ends\n";
  ssize_t written = write(STDERR_FILENO, kLost, sizeof(kLost) - 1);
  (void)written;  // nothing is left to tell a failure to
  std::quick_exit(kDisplayLostStatus);
}

int LeaveQuietly(Display*) { _exit(kDisplayLostStatus); }

}  // namespace

std::optional<X11Window> X11WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return X11Window{info.info.x11.display, info.info.x11.window};
}

void PaintBlackBehind(SDL_Window* window) {
  if (std::optional<X11Window> x11 = X11WindowOf(window)) {
    // Grown, the window keeps what it shows until the device draws again.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(x11->display, DefaultScreen(x11->display));
    attributes.bit_gravity = NorthWestGravity;
    XChangeWindowAttributes(x11->display, x11->window, CWBackPixel | CWBitGravity, &attributes);
    XFlush(x11->display);
  }
}

void XErrors::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    previousHandler = XSetErrorHandler(HandleXError);
    XSetIOErrorHandler(HandleXIOError);
  });
}

void LeaveQuietlyWhenDisplayLost() { XSetIOErrorHandler(LeaveQuietly); }

XRequestErrors::XRequestErrors(Display* display) : display_(display) { OpenWatch(display); }

// Errors may still come for requests the server has not answered yet.
XRequestErrors::~XRequestErrors() {
  // If 41 is processed and 42 is next, nothing is outstanding and the round trip is saved. If 43
  // is next, request 42 may still fail, and its error must arrive before the watch closes.
  if (LastKnownRequestProcessed(display_) + 1 < NextRequest(display_)) {
    XSync(display_, False);
  }
  watch.display = nullptr;
}

int XRequestErrors::sync() {
  XSync(display_, False);
  return watch.error;
}

XLaterErrors::XLaterErrors(Display* display) : display_(display) { OpenWatch(display); }

XLaterErrors::~XLaterErrors() {
  if (!collected_) {
    collect();
  }
}

void XLaterErrors::send() {
  // Xlib's requests so far end the watch; the round trip, XCB's own, comes
  // after them (XCB has Xlib send what it holds first).
  watch.toSerial = NextRequest(display_) - 1;
  xcb_connection_t* connection = XGetXCBConnection(display_);
  sequence_ = xcb_get_input_focus(connection).sequence;
  xcb_flush(connection);
  sent_ = true;
}

int XLaterErrors::collect() {
  if (!sent_) {
    send();
  }
  collected_ = true;
  std::free(xcb_get_input_focus_reply(XGetXCBConnection(display_),
                                      xcb_get_input_focus_cookie_t{sequence_}, nullptr));
  // The errors that came before the reply wait in the queue until Xlib
  // reads it, which hands them to the handler, and a lost connection to the
  // I/O error handler: a search of the queue that takes nothing reads it.
  XEvent none;
  XCheckIfEvent(
      display_, &none, [](Display*, XEvent*, XPointer) -> Bool { return False; }, nullptr);
  int error = watch.error;
  watch.display = nullptr;
  return error;
}

bool WindowManagerRuns(SDL_Window* window) {
  std::optional<X11Window> x11 = X11WindowOf(window);
  if (!x11) {
    return true;
  }
  Display* display = x11->display;
  // True means the atom is not created: None shows that nobody has ever named it on this server.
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
  // A missing property also returns Success, but with type None and count 0.
  return status == Success && type == XA_WINDOW && count == 1;
}

}  // namespace winlayer::video::sdl
