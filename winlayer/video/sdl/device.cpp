// The device on a real SDL2 window: borderless, always on top, black, with
// the arrow cursor. The screen is an SDL surface in memory; presenting
// copies (or scales) part of it into the window's framebuffer.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"

namespace winlayer::video {
namespace {

// Alt and Shift as SDL reports them with a key.
bool AltDown(Uint16 modifiers) { return (modifiers & KMOD_ALT) != 0; }
bool ShiftDown(Uint16 modifiers) { return (modifiers & KMOD_SHIFT) != 0; }

UINT VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) {
    return static_cast<UINT>('A' + (key - SDLK_a));
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    return static_cast<UINT>('0' + (key - SDLK_0));
  }
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    return static_cast<UINT>(VK_F1 + (key - SDLK_F1));
  }
  switch (key) {
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    default:
      return 0;
  }
}

// Xlib's default error handler ends the program for any error. An error
// about one of the device's own windows (SDL sends a wake-up event to the
// window a thread waits on, which may be going at that very moment) is no
// reason to: it is passed over. Every other error keeps its usual effect.
class XErrors {
 public:
  // Before SDL opens its displays, so that SDL's own handler hands on to us.
  static void Install() {
    static std::once_flag once;
    std::call_once(once, [] { previous_ = XSetErrorHandler(Handle); });
  }

  static void Remember(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
      windows_[next_++ % kRemembered] = info.info.x11.window;
    }
  }

 private:
  static bool Ours(XID resource) {
    return std::any_of(std::begin(windows_), std::end(windows_),
                       [resource](const std::atomic<XID>& window) { return window == resource; });
  }

  static int Handle(Display* display, XErrorEvent* error) {
    bool aboutAWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (aboutAWindow && error->resourceid != None && Ours(error->resourceid)) {
      return 0;
    }
    return previous_ != nullptr ? previous_(display, error) : 0;
  }

  // The windows of the last devices: errors about them may come late.
  static constexpr unsigned kRemembered = 8;
  static inline std::atomic<XID> windows_[kRemembered] = {};
  static inline std::atomic<unsigned> next_ = 0;
  static inline XErrorHandler previous_ = nullptr;
};

// Whether a window manager looks after the window: full screen is a request
// to one, and without one SDL waits 100 ms for an answer that never comes.
// The window covers the desktop by its position and size all the same.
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

Uint32 IconFlags(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      return SDL_MESSAGEBOX_ERROR;
    case MB_ICONWARNING:
      return SDL_MESSAGEBOX_WARNING;
    case MB_ICONINFORMATION:
    case MB_ICONQUESTION:
      return SDL_MESSAGEBOX_INFORMATION;
    default:
      return 0;
  }
}

// One message box, shown by SDL's blocking call on a thread of its own so
// that the layer's modal loop keeps dispatching on the program's thread.
class BoxWorker {
 public:
  BoxWorker(const MessageBoxRequest& request, Uint32 wakeEvent)
      : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_, request, wakeEvent] {
      shared->thread = static_cast<pid_t>(syscall(SYS_gettid));
      shared->answer = Show(request);
      shared->done = true;
      SDL_Event wake{};
      wake.type = wakeEvent;
      SDL_PushEvent(&wake);
    });
  }
  ~BoxWorker() {
    if (thread_.joinable()) {
      // Only a box given up and still on the screen gets here, as the
      // process ends; the thread keeps what it uses alive.
      thread_.detach();
    }
  }
  BoxWorker(const BoxWorker&) = delete;
  BoxWorker& operator=(const BoxWorker&) = delete;

  bool done() const { return shared_->done; }
  int answer() {
    thread_.join();
    return shared_->answer;
  }

  // Takes the box off the screen. SDL shows it in a process it starts from
  // the calling thread (a fork on X11, a helper program elsewhere); ending
  // that process makes SDL's call return.
  void dismiss() {
    pid_t thread = shared_->thread;
    if (thread == 0) {
      return;
    }
    std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
    for (pid_t child; children >> child;) {
      kill(child, SIGKILL);
    }
  }

 private:
  struct Shared {
    std::atomic<bool> done{false};
    std::atomic<pid_t> thread{0};
    int answer = 0;
  };

  // The button pressed; the escape button for a box closed without one; 0
  // if SDL could not show the box.
  static int Show(const MessageBoxRequest& request) {
    const ButtonSet& set = ButtonsOf(request.type);
    std::size_t defaultIndex = set.defaultIndex(request.type);
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (std::size_t i = 0; i < set.buttons.size(); ++i) {
      Uint32 flags =
          (i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0) |
          (set.buttons[i].id == set.escape ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0);
      buttons.push_back({flags, set.buttons[i].id, set.buttons[i].text});
    }
    SDL_MessageBoxData data{IconFlags(request.type) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                            nullptr,
                            request.caption.c_str(),
                            request.text.c_str(),
                            static_cast<int>(buttons.size()),
                            buttons.data(),
                            nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
      std::fprintf(stderr, "winlayer: cannot show the message box \"%s\": %s\n",
                   request.caption.c_str(), SDL_GetError());
      return 0;
    }
    return pressed >= 0 ? pressed : set.escape;
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class SdlDevice final : public Device {
 public:
  SdlDevice(SDL_Window* window, SIZE desktop)
      : window_(window), desktop_(desktop), wakeEvent_(SDL_RegisterEvents(1)) {
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_SetCursor(arrow_);
    createScreen(desktop.cx, desktop.cy);
  }

  const char* backendName() const override { return "sdl"; }

  ~SdlDevice() override {
    for (auto& box : boxes_) {
      abandoned_.push_back(std::move(box));
    }
    dismissAbandoned();
    SDL_FreeSurface(screen_);
    SDL_DestroyWindow(window_);
    SDL_FreeCursor(arrow_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  SIZE desktopSize() override { return desktop_; }

  // A display mode: the window covers the desktop and shows the screen
  // scaled to fit. The real desktop keeps its own mode.
  bool resizeScreen(int width, int height) override {
    if (width <= 0 || height <= 0 || !createScreen(width, height)) {
      return false;
    }
    if (!modeSet_) {
      modeSet_ = true;
      SDL_SetWindowPosition(window_, 0, 0);
      SDL_SetWindowSize(window_, desktop_.cx, desktop_.cy);
      if (WindowManagerRuns(window_)) {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      }
    }
    layOut();
    return true;
  }

  Pixels screen() override {
    return Pixels{static_cast<std::uint32_t*>(screen_->pixels), screen_->w, screen_->h,
                  screen_->pitch};
  }

  void present(const RECT& area) override {
    if (!shown_) {
      return;
    }
    SDL_Surface* target = windowSurface();
    if (target == nullptr) {
      return;
    }
    SDL_Rect requested{area.left, area.top, area.right - area.left, area.bottom - area.top};
    SDL_Rect screenBounds{0, 0, screen_->w, screen_->h};
    SDL_Rect shown;
    SDL_Rect source;
    if (!SDL_IntersectRect(&requested, &viewed_, &shown) ||
        !SDL_IntersectRect(&shown, &screenBounds, &source)) {
      return;
    }
    SDL_Rect destination = toWindow(source);
    if (destination.w == source.w && destination.h == source.h) {
      SDL_BlitSurface(screen_, &source, target, &destination);
    } else {
      SDL_BlitScaled(screen_, &source, target, &destination);
    }
    SDL_UpdateWindowSurfaceRects(window_, &destination, 1);
  }

  void windowShown(const RECT& rect, const char* title) override {
    SDL_SetWindowTitle(window_, title);
    programWindow_ = rect;
    layOut();
    if (!shown_) {
      shown_ = true;
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    }
    surfaceStale_ = true;
    presentAll();
  }

  void windowHidden() override {
    shown_ = false;
    SDL_HideWindow(window_);
  }

  bool pollEvent(Event& event) override {
    SDL_Event sdl;
    while (SDL_PollEvent(&sdl)) {
      if (translate(sdl, event)) {
        return true;
      }
    }
    return false;
  }

  void waitForEvent(int timeoutMs) override { SDL_WaitEventTimeout(nullptr, timeoutMs); }

  void openMessageBox(const MessageBoxRequest& request) override {
    reapAbandoned();
    // A window kept above all others would hide the box.
    if (boxes_.empty()) {
      SDL_SetWindowAlwaysOnTop(window_, SDL_FALSE);
    }
    boxes_.push_back(std::make_unique<BoxWorker>(request, wakeEvent_));
  }

  bool messageBoxAnswer(int& answer) override {
    if (boxes_.empty() || !boxes_.back()->done()) {
      return false;
    }
    answer = boxes_.back()->answer();
    boxes_.pop_back();
    boxClosed();
    return true;
  }

  // The box goes; its thread is joined once SDL's call has returned.
  void closeMessageBox() override {
    if (boxes_.empty()) {
      return;
    }
    boxes_.back()->dismiss();
    abandoned_.push_back(std::move(boxes_.back()));
    boxes_.pop_back();
    boxClosed();
  }

 private:
  bool createScreen(int width, int height) {
    SDL_Surface* created =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
    if (created == nullptr) {
      std::fprintf(stderr, "winlayer: cannot make a %d x %d screen: %s\n", width, height,
                   SDL_GetError());
      return false;
    }
    SDL_FillRect(created, nullptr, 0);
    SDL_FreeSurface(screen_);
    screen_ = created;
    return true;
  }

  // Which part of the screen the window shows, and where in the window:
  // before a display mode, the part under the program's window, 1:1; after
  // it, all of it, scaled to the desktop with its aspect ratio kept.
  void layOut() {
    if (!modeSet_) {
      int width = std::max<int>(1, programWindow_.right - programWindow_.left);
      int height = std::max<int>(1, programWindow_.bottom - programWindow_.top);
      SDL_SetWindowPosition(window_, programWindow_.left, programWindow_.top);
      SDL_SetWindowSize(window_, width, height);
      viewed_ = SDL_Rect{programWindow_.left, programWindow_.top, width, height};
      picture_ = SDL_Rect{0, 0, width, height};
    } else {
      viewed_ = SDL_Rect{0, 0, screen_->w, screen_->h};
      int width = desktop_.cx;
      int height = static_cast<int>(static_cast<long long>(screen_->h) * width / screen_->w);
      if (height > desktop_.cy) {
        height = desktop_.cy;
        width = static_cast<int>(static_cast<long long>(screen_->w) * height / screen_->h);
      }
      picture_ = SDL_Rect{(desktop_.cx - width) / 2, (desktop_.cy - height) / 2, width, height};
    }
    surfaceStale_ = true;
  }

  // A screen rectangle inside viewed_ mapped into the window; edges map
  // alike for every rectangle, so pieces presented apart join up.
  SDL_Rect toWindow(const SDL_Rect& source) const {
    auto mapX = [this](int x) {
      return picture_.x +
             static_cast<int>(static_cast<long long>(x - viewed_.x) * picture_.w / viewed_.w);
    };
    auto mapY = [this](int y) {
      return picture_.y +
             static_cast<int>(static_cast<long long>(y - viewed_.y) * picture_.h / viewed_.h);
    };
    int left = mapX(source.x);
    int top = mapY(source.y);
    return SDL_Rect{left, top, mapX(source.x + source.w) - left, mapY(source.y + source.h) - top};
  }

  // The window's framebuffer; after a resize SDL hands out a new one, which
  // starts black with the whole picture drawn again.
  SDL_Surface* windowSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface != nullptr && surfaceStale_) {
      surfaceStale_ = false;
      SDL_FillRect(surface, nullptr, 0);
      SDL_Rect all = toWindow(viewed_);
      SDL_Rect whole{0, 0, surface->w, surface->h};
      if (all.w == viewed_.w && all.h == viewed_.h) {
        SDL_BlitSurface(screen_, &viewed_, surface, &all);
      } else {
        SDL_BlitScaled(screen_, &viewed_, surface, &all);
      }
      SDL_UpdateWindowSurfaceRects(window_, &whole, 1);
    }
    return surface;
  }

  void presentAll() {
    if (shown_) {
      windowSurface();
    }
  }

  void boxClosed() {
    if (boxes_.empty()) {
      SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    }
  }

  // As the device goes: boxes still up are taken down, and their threads
  // given a moment to finish.
  void dismissAbandoned() {
    constexpr auto kPatience = std::chrono::milliseconds(500);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!abandoned_.empty() && std::chrono::steady_clock::now() < deadline) {
      for (auto& box : abandoned_) {
        box->dismiss();
      }
      reapAbandoned();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void reapAbandoned() {
    std::erase_if(abandoned_, [](std::unique_ptr<BoxWorker>& box) {
      if (!box->done()) {
        return false;
      }
      box->answer();
      return true;
    });
  }

  bool translate(const SDL_Event& sdl, Event& event) {
    switch (sdl.type) {
      case SDL_QUIT:
        event = Event{Event::Kind::CloseRequested};
        return true;
      case SDL_WINDOWEVENT:
        return sdl.window.windowID == SDL_GetWindowID(window_) &&
               translateWindow(sdl.window, event);
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        UINT key = VirtualKeyOf(sdl.key.keysym.sym);
        if (key == 0) {
          return false;
        }
        Event::Kind kind = sdl.type == SDL_KEYDOWN ? Event::Kind::KeyDown : Event::Kind::KeyUp;
        event = Event{kind, key, AltDown(sdl.key.keysym.mod), ShiftDown(sdl.key.keysym.mod)};
        return true;
      }
      default:
        return false;
    }
  }

  bool translateWindow(const SDL_WindowEvent& window, Event& event) {
    switch (window.event) {
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        event = Event{Event::Kind::FocusGained};
        return true;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        event = Event{Event::Kind::FocusLost};
        return true;
      case SDL_WINDOWEVENT_CLOSE:
        event = Event{Event::Kind::CloseRequested};
        return true;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_EXPOSED:
        surfaceStale_ = true;
        presentAll();
        return false;
      default:
        return false;
    }
  }

  SDL_Window* window_;
  SIZE desktop_;
  Uint32 wakeEvent_;
  SDL_Cursor* arrow_ = nullptr;
  SDL_Surface* screen_ = nullptr;
  bool modeSet_ = false;
  bool shown_ = false;
  bool surfaceStale_ = true;
  RECT programWindow_{0, 0, 1, 1};
  SDL_Rect viewed_{0, 0, 1, 1};
  SDL_Rect picture_{0, 0, 1, 1};
  std::vector<std::unique_ptr<BoxWorker>> boxes_;
  std::vector<std::unique_ptr<BoxWorker>> abandoned_;
};

// Without a display SDL falls back to drivers that show nothing; unless
// asked for by name, the headless device serves better there.
bool ShowsSomething() {
  const char* driver = SDL_GetCurrentVideoDriver();
  bool showsNothing = driver != nullptr &&
                      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  return !showsNothing || std::getenv("SDL_VIDEODRIVER") != nullptr;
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
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if ((started && ShowsSomething()) || !named || std::chrono::steady_clock::now() >= deadline) {
      return started;
    }
    if (started) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    std::this_thread::sleep_for(kPause);
  }
}

std::unique_ptr<Device> Unavailable(const char* why) {
  static bool told = false;
  if (!told) {
    told = true;
    std::fprintf(stderr, "winlayer: no SDL video (%s): using the headless device\n", why);
  }
  return MakeHeadlessDevice();
}

}  // namespace

std::unique_ptr<Device> MakeSdlDevice() {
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
  XErrors::Install();
  if (!StartVideo()) {
    return Unavailable(SDL_GetError());
  }
  if (!ShowsSomething()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return Unavailable("no display");
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
    std::unique_ptr<Device> fallback = Unavailable(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fallback;
  }
  SDL_Window* window = SDL_CreateWindow(
      "", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
  if (window == nullptr) {
    std::unique_ptr<Device> fallback = Unavailable(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fallback;
  }
  XErrors::Remember(window);
  return std::make_unique<SdlDevice>(window, SIZE{desktop.w, desktop.h});
}

}  // namespace winlayer::video
