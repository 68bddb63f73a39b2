// The screen in a segment of memory shared with the X server (MIT-SHM),
// which the server sees as a pixmap: a piece is presented by having the
// server scale it from there into the window (RENDER, a nearest-neighbour
// transform), which costs the program next to nothing at any desktop size
// and copies nothing on the way.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "presenter.h"
#include "x11.h"

namespace winlayer::video::sdl {
namespace {

constexpr int kDepth = 24;  // the screen's XRGB pixels

// The picture maps window pixel X (as X - picture.x + 0.5, its centre) to
// screen column `scale * that + offset`, in 16.16 fixed point, and shows
// the column it falls in. The scale is rounded up and the offset starts a
// hair past the exact position, so each pixel lands where Scaler puts it:
// the rounding adds less than one unit per pixel, which stays inside the
// column as long as picture width squared is below 65536 times
// gcd(viewed, picture) - true of every common desktop.
struct Axis {
  XFixed scale;
  XFixed offset;
};

Axis AxisOf(int viewedStart, int viewedLength, int pictureLength) {
  std::int64_t scale = (std::int64_t{viewedLength} * 65536 + pictureLength - 1) / pictureLength;
  // The server rounds the centre's position, then takes one unit off.
  std::int64_t offset = std::int64_t{viewedStart} * 65536 - scale / 2 + 2;
  return Axis{static_cast<XFixed>(scale), static_cast<XFixed>(offset)};
}

XTransform TransformOf(const Layout& layout) {
  Axis x = AxisOf(layout.viewed.x, layout.viewed.width, layout.picture.width);
  Axis y = AxisOf(layout.viewed.y, layout.viewed.height, layout.picture.height);
  return XTransform{{{x.scale, 0, x.offset}, {0, y.scale, y.offset}, {0, 0, 65536}}};
}

bool SameLayout(const Layout& a, const Layout& b) {
  auto same = [](const Area& p, const Area& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  };
  return same(a.viewed, b.viewed) && same(a.picture, b.picture);
}

// The screen's pixels in shared memory, a pixmap of the server's on them
// and a picture to scale from. The server reads them only while presenting,
// which ends once it has done so.
class SharedScreen {
 public:
  SharedScreen(Display* display, Window window) : display_(display), window_(window) {}

  // The server's requests are checked by the caller's watch.
  ~SharedScreen() {
    if (picture_ != None) {
      XRenderFreePicture(display_, picture_);
    }
    if (pixmap_ != None) {
      XFreePixmap(display_, pixmap_);
    }
    if (attached_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
    }
    if (segment_.shmaddr != nullptr) {
      shmdt(segment_.shmaddr);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }

  SharedScreen(const SharedScreen&) = delete;
  SharedScreen& operator=(const SharedScreen&) = delete;

  // Fresh segments are zero: the screen starts black. The segment is
  // removed as soon as the server holds it, so that none is left behind
  // whatever becomes of the program.
  bool make(Visual* visual, int width, int height, XRequestErrors& errors, std::string& why) {
    image_ = XShmCreateImage(display_, visual, kDepth, ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    constexpr int kNativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (image_ == nullptr || image_->bits_per_pixel != 32 || image_->byte_order != kNativeOrder) {
      why = "its images are not 32-bit pixels in this machine's order";
      return false;
    }
    std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      why = "no shared memory";
      return false;
    }
    void* address = shmat(segment_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      why = "no shared memory";
      return false;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;
    attached_ = XShmAttach(display_, &segment_) != 0;
    int attach = errors.sync();
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached_ || attach != Success) {
      why = "it cannot attach our shared memory";
      return false;
    }
    pixmap_ = XShmCreatePixmap(display_, window_, segment_.shmaddr, &segment_,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), kDepth);
    XRenderPictureAttributes attributes{};
    // A sample a hair past the edge shows the edge.
    attributes.repeat = RepeatPad;
    picture_ = XRenderCreatePicture(display_, pixmap_,
                                    XRenderFindStandardFormat(display_, PictStandardRGB24),
                                    CPRepeat, &attributes);
    XRenderSetPictureFilter(display_, picture_, FilterNearest, nullptr, 0);
    if (errors.sync() != Success) {
      why = "it refused a pixmap for the screen";
      return false;
    }
    return true;
  }

  Pixels pixels() const {
    return Pixels{reinterpret_cast<std::uint32_t*>(image_->data), image_->width, image_->height,
                  image_->bytes_per_line};
  }

  Picture picture() const { return picture_; }

 private:
  Display* display_;
  Window window_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  Pixmap pixmap_ = None;
  Picture picture_ = None;
};

class ServerPresenter final : public Presenter {
 public:
  ServerPresenter(Display* display, Window window, Visual* visual, Picture windowPicture)
      : display_(display), window_(window), visual_(visual), windowPicture_(windowPicture) {}

  ~ServerPresenter() override {
    XRequestErrors errors(display_);
    screen_.reset();
    XRenderFreePicture(display_, windowPicture_);
  }

  ServerPresenter(const ServerPresenter&) = delete;
  ServerPresenter& operator=(const ServerPresenter&) = delete;

  // A screen the server cannot share is a refusal like any other.
  bool resize(int width, int height) override {
    if (refused_) {
      return false;
    }
    XRequestErrors errors(display_);
    auto made = std::make_unique<SharedScreen>(display_, window_);
    if (!made->make(visual_, width, height, errors, why_)) {
      refused_ = true;
      return false;
    }
    screen_ = std::move(made);
    transformed_.reset();
    return true;
  }

  std::string refusal() const override { return why_; }

  Pixels screen() override { return screen_->pixels(); }

  bool show(const Layout& layout, const Area& piece) override {
    if (refused_) {
      return false;
    }
    XRequestErrors errors(display_);
    scale(layout, piece);
    return done(errors);
  }

  bool redraw(const Layout& layout) override {
    if (refused_) {
      return false;
    }
    XRequestErrors errors(display_);
    fillAround(layout.picture);
    scale(layout, layout.viewed);
    return done(errors);
  }

 private:
  // The frame is on the screen once the server has done the requests.
  bool done(XRequestErrors& errors) {
    if (errors.sync() != Success) {
      refused_ = true;
      why_ = "it refused to draw";
    }
    return !refused_;
  }

  void scale(const Layout& layout, const Area& piece) {
    Area destination = Scaler::PictureOf(piece, layout.viewed, layout.picture);
    if (destination.width <= 0 || destination.height <= 0) {
      return;
    }
    if (!transformed_ || !SameLayout(*transformed_, layout)) {
      XTransform transform = TransformOf(layout);
      XRenderSetPictureTransform(display_, screen_->picture(), &transform);
      transformed_ = layout;
    }
    XRenderComposite(display_, PictOpSrc, screen_->picture(), None, windowPicture_,
                     destination.x - layout.picture.x, destination.y - layout.picture.y, 0, 0,
                     destination.x, destination.y, static_cast<unsigned>(destination.width),
                     static_cast<unsigned>(destination.height));
  }

  // Black above, below and beside the picture, to the window's edges
  // wherever they are: the server clips.
  void fillAround(const Area& picture) {
    constexpr int kFar = 32767;
    short left = static_cast<short>(picture.x);
    short top = static_cast<short>(picture.y);
    short right = static_cast<short>(picture.x + picture.width);
    short bottom = static_cast<short>(picture.y + picture.height);
    auto extent = [](int from, int to) {
      return static_cast<unsigned short>(std::max(0, to - from));
    };
    XRectangle around[] = {
        {0, 0, extent(0, kFar), extent(0, top)},
        {0, bottom, extent(0, kFar), extent(bottom, kFar)},
        {0, top, extent(0, left), extent(top, bottom)},
        {right, top, extent(right, kFar), extent(top, bottom)},
    };
    XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangles(display_, PictOpSrc, windowPicture_, &black, around,
                          static_cast<int>(std::size(around)));
  }

  Display* display_;
  Window window_;
  Visual* visual_;
  Picture windowPicture_;
  std::unique_ptr<SharedScreen> screen_;
  std::optional<Layout> transformed_;
  bool refused_ = false;
  std::string why_;
};

bool RenderScales(Display* display) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // Transforms and filters came with RENDER 0.6.
  return XRenderQueryExtension(display, &event, &error) &&
         XRenderQueryVersion(display, &major, &minor) && (major > 0 || minor >= 6);
}

}  // namespace

std::unique_ptr<Presenter> MakeServerPresenter(SDL_Window* window, int width, int height,
                                               std::string& why) {
  std::optional<X11Window> x11 = X11WindowOf(window);
  if (!x11) {
    why = "the window is not on X11";
    return nullptr;
  }
  Display* display = x11->display;
  Window xWindow = x11->window;
  int major = 0;
  int minor = 0;
  Bool sharedPixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &sharedPixmaps)) {
    why = "it has no MIT-SHM";
    return nullptr;
  }
  if (!sharedPixmaps || XShmPixmapFormat(display) != ZPixmap) {
    why = "it has no pixmaps in shared memory";
    return nullptr;
  }
  if (!RenderScales(display)) {
    why = "it has no RENDER 0.6";
    return nullptr;
  }
  XWindowAttributes attributes;
  XRenderPictFormat* format = nullptr;
  if (XGetWindowAttributes(display, xWindow, &attributes) != 0) {
    format = XRenderFindVisualFormat(display, attributes.visual);
  }
  if (format == nullptr) {
    why = "it has no picture format for the window";
    return nullptr;
  }
  Picture windowPicture;
  {
    XRequestErrors errors(display);
    windowPicture = XRenderCreatePicture(display, xWindow, format, 0, nullptr);
    if (errors.sync() != Success) {
      why = "it refused a picture of the window";
      return nullptr;
    }
  }
  auto presenter =
      std::make_unique<ServerPresenter>(display, xWindow, attributes.visual, windowPicture);
  if (!presenter->resize(width, height)) {
    why = presenter->refusal();
    return nullptr;
  }
  return presenter;
}

}  // namespace winlayer::video::sdl
