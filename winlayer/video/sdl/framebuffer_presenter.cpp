// The screen as an SDL surface in memory, copied (or scaled) a piece at a
// time into the window's framebuffer, which SDL then shows.
#include <cstdio>

#include "presenter.h"

namespace winlayer::video::sdl {
namespace {

SDL_Rect RectOf(const Area& area) { return SDL_Rect{area.x, area.y, area.width, area.height}; }

Pixels PixelsOf(SDL_Surface* surface) {
  return Pixels{static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h,
                surface->pitch};
}

class FramebufferPresenter final : public Presenter {
 public:
  explicit FramebufferPresenter(SDL_Window* window) : window_(window) {}
  ~FramebufferPresenter() override { SDL_FreeSurface(screen_); }

  bool resize(int width, int height) override {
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

  Pixels screen() override { return PixelsOf(screen_); }

  bool show(const Layout& layout, const Area& piece) override {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (target == nullptr) {
      return true;
    }
    if (redrawDue_) {
      return redraw(layout);
    }
    SDL_Rect destination = draw(layout, piece, target);
    SDL_UpdateWindowSurfaceRects(window_, &destination, 1);
    return true;
  }

  // Without a framebuffer now (a window of no size), at the next show.
  bool redraw(const Layout& layout) override {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    redrawDue_ = target == nullptr;
    if (target != nullptr) {
      SDL_FillRect(target, nullptr, 0);
      draw(layout, layout.viewed, target);
      SDL_Rect whole{0, 0, target->w, target->h};
      SDL_UpdateWindowSurfaceRects(window_, &whole, 1);
    }
    return true;
  }

  // SDL's framebuffer is the path of last resort: it refuses nothing.
  std::string refusal() const override { return {}; }

 private:
  // Draws a screen rectangle inside the viewed one into the framebuffer
  // and says where it went.
  SDL_Rect draw(const Layout& layout, const Area& source, SDL_Surface* target) {
    Area piece = Scaler::PictureOf(source, layout.viewed, layout.picture);
    SDL_Rect from = RectOf(source);
    SDL_Rect destination = RectOf(piece);
    if (destination.w == from.w && destination.h == from.h) {
      SDL_BlitSurface(screen_, &from, target, &destination);
      return destination;
    }
    // The framebuffer may be smaller than the desktop the picture fills.
    SDL_Rect whole = destination;
    SDL_Rect bounds{0, 0, target->w, target->h};
    if (!SDL_IntersectRect(&whole, &bounds, &destination)) {
      return SDL_Rect{0, 0, 0, 0};
    }
    if (target->format->format == screen_->format->format) {
      // SDL's own stretch costs about twice as much here.
      scaler_.scale(PixelsOf(screen_), layout.viewed, PixelsOf(target), layout.picture,
                    Area{destination.x, destination.y, destination.w, destination.h});
    } else {
      SDL_BlitScaled(screen_, &from, target, &whole);
    }
    return destination;
  }

  SDL_Window* window_;
  SDL_Surface* screen_ = nullptr;
  Scaler scaler_;
  bool redrawDue_ = false;
};

}  // namespace

std::unique_ptr<Presenter> MakeFramebufferPresenter(SDL_Window* window, int width, int height) {
  auto presenter = std::make_unique<FramebufferPresenter>(window);
  if (!presenter->resize(width, height)) {
    return nullptr;
  }
  return presenter;
}

}  // namespace winlayer::video::sdl
