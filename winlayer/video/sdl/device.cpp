// The device on a real SDL2 window: borderless, always on top, black, with
// the arrow cursor. The screen is an SDL surface in memory; presenting
// copies (or scales) part of it into the window's framebuffer. Its window
// is laid out here; keys, X11, message boxes and the start-up are apart.
#include "device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "keyboard.h"
#include "message_box.h"
#include "video/scaler.h"
#include "x11.h"

namespace winlayer::video::sdl {
namespace {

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
    SDL_Rect destination = draw(source, target);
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

  // SDL's queue takes events from any thread; the event translation drops
  // this one.
  void wake() override {
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
  }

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

  // Draws a screen rectangle inside viewed_ into the window's framebuffer
  // and says where it went. Scaled, each window pixel shows the screen pixel
  // it maps back to, so pieces presented apart join up.
  SDL_Rect draw(const SDL_Rect& source, SDL_Surface* target) {
    Area viewed{viewed_.x, viewed_.y, viewed_.w, viewed_.h};
    Area picture{picture_.x, picture_.y, picture_.w, picture_.h};
    Area piece = Scaler::PictureOf(Area{source.x, source.y, source.w, source.h}, viewed, picture);
    SDL_Rect destination{piece.x, piece.y, piece.width, piece.height};
    if (destination.w == source.w && destination.h == source.h) {
      SDL_BlitSurface(screen_, &source, target, &destination);
      return destination;
    }
    // The framebuffer may be smaller than the desktop the picture fills.
    SDL_Rect whole = destination;
    SDL_Rect bounds{0, 0, target->w, target->h};
    if (!SDL_IntersectRect(&whole, &bounds, &destination)) {
      return SDL_Rect{0, 0, 0, 0};
    }
    piece = Area{destination.x, destination.y, destination.w, destination.h};
    if (target->format->format == screen_->format->format) {
      // SDL's own stretch costs about twice as much here.
      scaler_.scale(
          Pixels{static_cast<std::uint32_t*>(screen_->pixels), screen_->w, screen_->h,
                 screen_->pitch},
          viewed,
          Pixels{static_cast<std::uint32_t*>(target->pixels), target->w, target->h, target->pitch},
          picture, piece);
    } else {
      SDL_BlitScaled(screen_, &source, target, &whole);
    }
    return destination;
  }

  // The window's framebuffer; after a resize SDL hands out a new one, which
  // starts black with the whole picture drawn again.
  SDL_Surface* windowSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface != nullptr && surfaceStale_) {
      surfaceStale_ = false;
      SDL_FillRect(surface, nullptr, 0);
      draw(viewed_, surface);
      SDL_Rect whole{0, 0, surface->w, surface->h};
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
  Scaler scaler_;
  std::vector<std::unique_ptr<BoxWorker>> boxes_;
  std::vector<std::unique_ptr<BoxWorker>> abandoned_;
};

}  // namespace

std::unique_ptr<Device> OpenWindowDevice(SDL_Window* window, SIZE desktop) {
  return std::make_unique<SdlDevice>(window, desktop);
}

}  // namespace winlayer::video::sdl
