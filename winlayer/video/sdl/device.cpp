// The device on a real SDL2 window: borderless, always on top, black, with
// the arrow cursor. Its presenter keeps the screen's pixels and brings them
// into the window, scaled by the X server where it can, else by the device
// into the window's framebuffer. Its window is laid out here; presenting,
// keys, X11, message boxes and the start-up are apart.
#include "device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keyboard.h"
#include "message_box.h"
#include "presenter.h"
#include "x11.h"

namespace winlayer::video::sdl {
namespace {

// Said once a process: the server's way is not taken.
void TellFramebufferPresents(const std::string& why) {
  static bool told = false;
  if (!told) {
    told = true;
    std::fprintf(stderr,
                 "winlayer: the X server does not scale the picture (%s): the device scales it "
                 "into the window's framebuffer\n",
                 why.c_str());
  }
}

// The server's way where it can, else the framebuffer's; null without
// memory for a screen.
std::unique_ptr<Presenter> ChoosePresenter(SDL_Window* window, int width, int height) {
  std::string why;
  if (std::unique_ptr<Presenter> server = MakeServerPresenter(window, width, height, why)) {
    return server;
  }
  TellFramebufferPresents(why);
  return MakeFramebufferPresenter(window, width, height);
}

class SdlDevice final : public Device {
 public:
  SdlDevice(SDL_Window* window, SIZE desktop, std::unique_ptr<Presenter> presenter)
      : window_(window),
        desktop_(desktop),
        wakeEvent_(SDL_RegisterEvents(1)),
        presenter_(std::move(presenter)),
        sharesMemory_(presenter_->sharesMemory()) {
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_SetCursor(arrow_);
  }

  const char* backendName() const override { return "sdl"; }

  ~SdlDevice() override {
    for (auto& box : boxes_) {
      abandoned_.push_back(std::move(box));
    }
    dismissAbandoned();
    // What the server holds of the window goes before the window.
    presenter_.reset();
    SDL_DestroyWindow(window_);
    SDL_FreeCursor(arrow_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  SIZE desktopSize() override { return desktop_; }

  // A display mode: the window covers the desktop and shows the screen
  // scaled to fit. The real desktop keeps its own mode.
  bool resizeScreen(int width, int height) override {
    if (width <= 0 || height <= 0 || !resizePresenter(width, height)) {
      return false;
    }
    if (!modeSet_) {
      modeSet_ = true;
      coverDesktop();
    }
    layOut();
    return true;
  }

  Pixels screen() override { return presenter_->screen(); }

  // Memory the presenter can take as the screen, where it takes any. The
  // decoder's thread asks too, so the presenter gets ready for it here only
  // on the device's own thread (a surface, a movie's first frames): the
  // first frame is then not late by the X server's round trips. The
  // decoder's memory is prepared later, on the device's thread.
  std::unique_ptr<PixelMemory> makePixelMemory(std::size_t bytes) override {
    if (sharesMemory_) {
      if (std::unique_ptr<PixelMemory> shared = MakeSharedPixels(bytes)) {
        prepare(*shared);
        return shared;
      }
    }
    return MakeHeapPixels(bytes);
  }

  bool takeAsScreen(const BufferRef& buffer) override { return presenter_->takeAsScreen(buffer); }
  const BufferRef* screenBuffer() const override { return presenter_->screenBuffer(); }

  // Only the device's thread may talk to the display.
  void prepare(PixelMemory& memory) override {
    if (std::this_thread::get_id() == owner_) {
      presenter_->prepare(memory);
    }
  }

  // A window manager makes the window cover the desktop as it goes full
  // screen; asked for the size as well, SDL would wait 100 ms for the
  // window manager to resize a window it does not yet show. Without one,
  // the window is placed and sized itself.
  void coverDesktop() {
    if (WindowManagerRuns(window_)) {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      return;
    }
    SDL_SetWindowPosition(window_, 0, 0);
    SDL_SetWindowSize(window_, desktop_.cx, desktop_.cy);
  }

  // A stale window is drawn whole, this piece with the rest.
  void present(const RECT& area) override {
    if (!shown_) {
      return;
    }
    if (stale_) {
      presentAll();
      return;
    }
    Pixels pixels = screen();
    SDL_Rect requested{area.left, area.top, area.right - area.left, area.bottom - area.top};
    SDL_Rect viewed{layout_.viewed.x, layout_.viewed.y, layout_.viewed.width,
                    layout_.viewed.height};
    SDL_Rect screenBounds{0, 0, pixels.width, pixels.height};
    SDL_Rect shown;
    SDL_Rect source;
    if (!SDL_IntersectRect(&requested, &viewed, &shown) ||
        !SDL_IntersectRect(&shown, &screenBounds, &source)) {
      return;
    }
    if (!presenter_->show(layout_, Area{source.x, source.y, source.w, source.h})) {
      fallBack();
    }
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
    stale_ = true;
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

  // The display is done with the last present before the program waits:
  // its memory goes back to the pool, and a refusal of it is seen.
  void waitForEvent(int timeoutMs) override {
    finishPresents();
    SDL_WaitEventTimeout(nullptr, timeoutMs);
  }

  void finishPresents() override {
    if (!presenter_->finish()) {
      fallBack();
    }
  }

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
  // A presenter the display refuses hands over to the framebuffer's.
  bool resizePresenter(int width, int height) {
    if (presenter_->resize(width, height)) {
      return true;
    }
    std::string why = presenter_->refusal();
    if (why.empty()) {
      return false;
    }
    std::unique_ptr<Presenter> replacement = MakeFramebufferPresenter(window_, width, height);
    if (!replacement) {
      return false;
    }
    TellFramebufferPresents(why);
    replacePresenter(std::move(replacement));
    return true;
  }

  void replacePresenter(std::unique_ptr<Presenter> replacement) {
    presenter_ = std::move(replacement);
    sharesMemory_ = presenter_->sharesMemory();
  }

  // The display refused to show a piece: the framebuffer's presenter takes
  // over with the screen as it is, and draws the window whole.
  void fallBack() {
    Pixels from = presenter_->screen();
    std::unique_ptr<Presenter> replacement =
        MakeFramebufferPresenter(window_, from.width, from.height);
    if (!replacement) {
      return;
    }
    Pixels to = replacement->screen();
    for (int y = 0; y < from.height; ++y) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(to.bits) + std::ptrdiff_t{y} * to.pitch,
                  reinterpret_cast<const std::uint8_t*>(from.bits) + std::ptrdiff_t{y} * from.pitch,
                  static_cast<std::size_t>(from.width) * sizeof(std::uint32_t));
    }
    TellFramebufferPresents(presenter_->refusal());
    replacePresenter(std::move(replacement));
    stale_ = true;
    presentAll();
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
      layout_.viewed = Area{programWindow_.left, programWindow_.top, width, height};
      layout_.picture = Area{0, 0, width, height};
    } else {
      Pixels pixels = screen();
      layout_.viewed = Area{0, 0, pixels.width, pixels.height};
      int width = desktop_.cx;
      int height = static_cast<int>(static_cast<long long>(pixels.height) * width / pixels.width);
      if (height > desktop_.cy) {
        height = desktop_.cy;
        width = static_cast<int>(static_cast<long long>(pixels.width) * height / pixels.height);
      }
      layout_.picture = Area{(desktop_.cx - width) / 2, (desktop_.cy - height) / 2, width, height};
    }
    stale_ = true;
  }

  void presentAll() {
    if (!shown_) {
      return;
    }
    stale_ = false;
    if (!presenter_->redraw(layout_)) {
      fallBack();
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
        stale_ = true;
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
  std::unique_ptr<Presenter> presenter_;
  std::atomic<bool> sharesMemory_;
  std::thread::id owner_ = std::this_thread::get_id();
  bool modeSet_ = false;
  bool shown_ = false;
  bool stale_ = true;
  RECT programWindow_{0, 0, 1, 1};
  Layout layout_{{0, 0, 1, 1}, {0, 0, 1, 1}};
  std::vector<std::unique_ptr<BoxWorker>> boxes_;
  std::vector<std::unique_ptr<BoxWorker>> abandoned_;
};

}  // namespace

std::unique_ptr<Device> OpenWindowDevice(SDL_Window* window, SIZE desktop) {
  std::unique_ptr<Presenter> presenter = ChoosePresenter(window, desktop.cx, desktop.cy);
  if (!presenter) {
    return nullptr;
  }
  return std::make_unique<SdlDevice>(window, desktop, std::move(presenter));
}

}  // namespace winlayer::video::sdl
