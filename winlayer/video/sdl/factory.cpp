// MakeSdlDevice: starts SDL's video and opens the device's window, or says
// why not.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "device.h"
#include "x11.h"

namespace winlayer::video {
namespace {

// Without a display SDL falls back to drivers that show nothing; unless
// asked for by name, the headless device serves better there.
bool ShowsSomething() {
  const char* driver = SDL_GetCurrentVideoDriver();
  bool showsNothing = driver != nullptr &&
                      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  return !showsNothing || std::getenv("SDL_VIDEODRIVER") != nullptr;
}

// Whether a Wayland compositor's socket is there to connect to: the one
// WAYLAND_DISPLAY names, a path or a name in the runtime directory
// (wayland-0 when unset).
bool WaylandSocketThere() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name != nullptr && name[0] == '/') {
    return access(name, F_OK) == 0;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    return false;
  }
  std::string socket =
      std::string(runtime) + "/" + (name != nullptr && *name != '\0' ? name : "wayland-0");
  return access(socket.c_str(), F_OK) == 0;
}

// SDL tries its Wayland driver among the others, and the Wayland library
// says on standard error that the runtime directory is not set when it is
// not: where no compositor is there, SDL tries every driver but that one.
// SDL_VIDEODRIVER, when set, decides as ever.
void LeaveOutAbsentWayland() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr || WaylandSocketThere()) {
    return;
  }
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* driver = SDL_GetVideoDriver(i);
    if (std::strcmp(driver, "wayland") != 0) {
      drivers += (drivers.empty() ? "" : ",") + std::string(driver);
    }
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// What the user is told when SDL found no display to show on.
std::string NoDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "DISPLAY is not set";
  }
  return "the X server of DISPLAY=" + std::string(display) + " does not answer";
}

// An environment variable set for as long as this lives, then as before.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) {
      previous_ = previous;
    }
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// SDL's X11 video opens an input method for text input, and Xlib's builds
// it the table of the locale's compose sequences (some 10 ms in a UTF-8
// locale). The device takes keys only, as virtual keys, which no compose
// sequence changes: its table is made from an empty file, which Xlib reads
// instead when XCOMPOSEFILE names it (Compose(5)); set only while SDL's
// video starts.
bool StartVideoSubsystem() {
  ScopedVariable noComposeSequences("XCOMPOSEFILE", "/dev/null");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// An X server that is named but does not answer may only be busy: it gets a
// few more tries before the program goes on without it.
bool StartVideo() {
  constexpr auto kPatience = std::chrono::seconds(2);
  constexpr auto kPause = std::chrono::milliseconds(100);
  const char* display = std::getenv("DISPLAY");
  bool named = display != nullptr && *display != '\0';
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    bool started = StartVideoSubsystem();
    if ((started && ShowsSomething()) || !named || std::chrono::steady_clock::now() >= deadline) {
      return started;
    }
    if (started) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

std::unique_ptr<Device> MakeSdlDevice(std::string& why) {
  // SDL's plain framebuffer: its accelerated path draws through a software
  // OpenGL here and costs several times the processor time.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Signals keep their usual effect, and closing the window is a close
  // request like any other, not a quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A message box takes the focus from the full-screen window, which must
  // stay on the screen behind it.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  LeaveOutAbsentWayland();
  sdl::XErrors::Install();
  if (!StartVideo()) {
    why = SDL_GetError();
    return nullptr;
  }
  if (!ShowsSomething()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    why = NoDisplay();
    return nullptr;
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
    why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow(
      "", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
  if (window == nullptr) {
    why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  sdl::PaintBlackBehind(window);
  std::unique_ptr<Device> device = sdl::OpenWindowDevice(window, SIZE{desktop.w, desktop.h});
  if (!device) {
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    why = "no memory for the screen";
    return nullptr;
  }
  return device;
}

}  // namespace winlayer::video
