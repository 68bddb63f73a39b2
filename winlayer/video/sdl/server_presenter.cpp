// The screen in a segment of memory shared with the X server (MIT-SHM),
// which the server sees as a pixmap: a piece is presented by having the
// server scale it from there into the window (RENDER, a nearest-neighbour
// transform), which costs the program next to nothing at any desktop size
// and copies nothing on the way. The program does not wait for the server
// to have done it: the server's reply is taken at the next present (or
// sooner, when something else needs it), by which time it has mostly come.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "presenter.h"
#include "runtime/locks.h"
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
  return a.viewed == b.viewed && a.picture == b.picture;
}

// The segments whose memory has gone, from any thread, for the presenter
// to have the server let go of them too.
struct GoneSegments {
  Mutex mutex;
  std::vector<std::uint64_t> serials GUARDED_BY(mutex);
};

GoneSegments& Gone() {
  static GoneSegments* gone = new GoneSegments;
  return *gone;
}

// Pixels in a segment of memory the X server can share. The segment is
// marked for removal at once (Linux lets the server attach it still), so
// that none is left behind whatever becomes of the program.
class SharedPixels final : public PixelMemory {
 public:
  static std::unique_ptr<SharedPixels> Make(std::size_t bytes) {
    int id = shmget(IPC_PRIVATE, bytes + kSlack, IPC_CREAT | 0600);
    if (id < 0) {
      return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      return nullptr;
    }
    return std::unique_ptr<SharedPixels>(
        new SharedPixels(static_cast<std::uint8_t*>(address), bytes, id));
  }

  ~SharedPixels() override {
    shmdt(data());
    GoneSegments& gone = Gone();
    MutexLock lock(gone.mutex);
    gone.serials.push_back(serial_);
  }

  // The first write into a fresh page waits for the kernel: memory that is
  // to be written whole is made present at once. A kernel that cannot
  // leaves the pages to come as they are written.
  void makePresent() { madvise(data(), size(), MADV_POPULATE_WRITE); }

  int id() const { return id_; }
  // Tells memory apart for good: a segment's id may come again.
  std::uint64_t serial() const { return serial_; }

 private:
  SharedPixels(std::uint8_t* data, std::size_t size, int id)
      : PixelMemory(data, size), id_(id), serial_(++lastSerial) {}

  static inline std::atomic<std::uint64_t> lastSerial{0};
  int id_;
  std::uint64_t serial_;
};

// A segment the server holds, as a pixmap of the screen's size and a
// picture to scale from.
struct Attachment {
  std::uint64_t serial = 0;
  XShmSegmentInfo segment{};
  Pixmap pixmap = None;
  Picture picture = None;
  std::optional<Layout> transformed;
  std::uint64_t lastUse = 0;
};

// A present the server has yet to answer: the errors of its requests are
// watched until then, and the memory it shows is held, so that no one
// writes to it while the server may still read it (the reply is taken
// first as it goes).
struct Pending {
  explicit Pending(Display* display) : errors(display) {}
  BufferRef shown;
  XLaterErrors errors;
};

// How long the server takes to show a present: the median of the recent
// presents whose reply was waited for at once.
class Lag {
 public:
  void learn(std::chrono::nanoseconds took) {
    recent_[next_] = took;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
    std::array<std::chrono::nanoseconds, kKept> sorted = recent_;
    auto middle = sorted.begin() + (count_ - 1) / 2;
    std::nth_element(sorted.begin(), middle, sorted.begin() + count_);
    TellDisplayLag(*middle);
  }

 private:
  static constexpr int kKept = 9;
  std::array<std::chrono::nanoseconds, kKept> recent_{};
  int next_ = 0;
  int count_ = 0;
};

// Fresh segments are zero: a screen starts black.
class ServerPresenter final : public Presenter {
 public:
  ServerPresenter(Display* display, Window window, Visual* visual, Picture windowPicture)
      : display_(display), window_(window), visual_(visual), windowPicture_(windowPicture) {}

  ~ServerPresenter() override {
    pending_.reset();
    // The presenter that follows, if any, shows what it presents at once.
    TellDisplayLag(std::chrono::nanoseconds{0});
    XRequestErrors errors(display_);
    while (!attached_.empty()) {
      detach(attached_.back());
    }
    XRenderFreePicture(display_, windowPicture_);
    XSync(display_, False);
  }

  ServerPresenter(const ServerPresenter&) = delete;
  ServerPresenter& operator=(const ServerPresenter&) = delete;

  // A screen the server cannot share is a refusal like any other.
  bool resize(int width, int height) override {
    if (!finish()) {
      return false;
    }
    if (!laidOutAsScreens(width, height)) {
      return refuse("its images are not 32-bit pixels in this machine's order");
    }
    BufferRef made = Pool().adopt(SharedPixels::Make(static_cast<std::size_t>(width) * height * 4));
    if (!made) {
      return refuse("no shared memory");
    }
    int previousWidth = width_;
    int previousHeight = height_;
    width_ = width;
    height_ = height;
    std::string why;
    Attachment* attachment = attach(static_cast<SharedPixels&>(made->memory()), why);
    if (attachment == nullptr) {
      width_ = previousWidth;
      height_ = previousHeight;
      return refuse(why);
    }
    current_ = attachment->serial;
    // The screen that goes is the display mode's: the server lets it go too.
    if (screen_) {
      forget(static_cast<SharedPixels&>(screen_->memory()).serial());
    }
    screen_ = std::move(made);
    return true;
  }

  std::string refusal() const override { return why_; }

  Pixels screen() override {
    return Pixels{reinterpret_cast<std::uint32_t*>(screen_->data()), width_, height_, width_ * 4};
  }

  bool sharesMemory() const override { return true; }

  // Memory of ours that the server can show in place of the screen's; what
  // it cannot attach is left to a copy.
  bool takeAsScreen(const BufferRef& buffer) override {
    SharedPixels* shared = buffer ? takable(&buffer->memory()) : nullptr;
    if (shared == nullptr) {
      return false;
    }
    std::string why;
    Attachment* attachment = attach(*shared, why, kReadAhead);
    if (attachment == nullptr) {
      return false;
    }
    screen_ = buffer;
    current_ = attachment->serial;
    return true;
  }

  const BufferRef* screenBuffer() const override { return &screen_; }

  // What cannot be attached now is tried again when it is taken.
  void prepare(PixelMemory& memory) override {
    if (SharedPixels* shared = takable(&memory)) {
      std::string why;
      attach(*shared, why, kReadAhead);
    }
  }

  bool show(const Layout& layout, const Area& piece) override {
    if (!finish()) {
      return false;
    }
    pending_.emplace(display_);
    scale(layout, piece);
    return send();
  }

  bool redraw(const Layout& layout) override {
    if (!finish()) {
      return false;
    }
    pending_.emplace(display_);
    fillAround(layout.picture);
    scale(layout, layout.viewed);
    return send();
  }

  // The last present's reply, taken before anything else is asked of the
  // server or the screen changes: a refusal of it shows here, a frame late.
  bool finish() override {
    if (pending_) {
      int error = pending_->errors.collect();
      pending_.reset();
      if (error != Success) {
        refuse("it refused to draw");
      }
    }
    return !refused_;
  }

 private:
  // Memory of ours holding a whole screen, while the server shows any.
  SharedPixels* takable(PixelMemory* memory) const {
    auto* shared = dynamic_cast<SharedPixels*>(memory);
    return !refused_ && shared != nullptr && shared->size() == screen_->size() ? shared : nullptr;
  }

  bool refuse(const std::string& why) {
    refused_ = true;
    why_ = why;
    return false;
  }

  // The frame is on the screen once the server has done the requests, which
  // the program does not wait for, but for every few presents, which tell
  // how long the server takes, and for every present an instrument watches
  // (told when the requests left, apart from the wait).
  bool send() {
    pending_->shown = screen_;
    pending_->errors.send();
    auto sent = std::chrono::steady_clock::now();
    bool observed = PresentsObserved();
    if (observed) {
      TellPresentSent();
    }
    if (!observed && presents_++ % kMeasureEvery != 0) {
      return !refused_;
    }
    bool shown = finish();
    auto took = std::chrono::steady_clock::now() - sent;
    TellDisplayWaited(took);
    lag_.learn(took);
    return shown;
  }

  // The server's pixmaps of the screen's depth must be rows of 32-bit
  // pixels in this machine's order, as the screen is.
  bool laidOutAsScreens(int width, int height) {
    XShmSegmentInfo none{};
    XImage* image = XShmCreateImage(display_, visual_, kDepth, ZPixmap, nullptr, &none,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) {
      return false;
    }
    constexpr int kNativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    bool laidOut = image->bits_per_pixel == 32 && image->byte_order == kNativeOrder &&
                   image->bytes_per_line == width * 4;
    XDestroyImage(image);
    return laidOut;
  }

  Attachment* find(std::uint64_t serial) {
    auto found = std::find_if(attached_.begin(), attached_.end(),
                              [serial](const Attachment& a) { return a.serial == serial; });
    return found == attached_.end() ? nullptr : &*found;
  }

  // The server's pixmap of the memory, made the first time it is shown; read
  // ahead through once made, for memory that will be shown whole.
  static constexpr bool kReadAhead = true;
  Attachment* attach(SharedPixels& memory, std::string& why, bool readAhead = false) {
    if (Attachment* known = find(memory.serial())) {
      known->lastUse = ++uses_;
      return known;
    }
    if (!finish()) {
      why = why_;
      return nullptr;
    }
    // Every segment of ours is a buffer of the pool: as many as it has
    // (and the one being made, which it counts once made) stay attached,
    // and past that the one used longest ago goes first.
    forgetGone();
    while (attached_.size() > Pool().count()) {
      if (!evictOldest()) {
        break;
      }
    }
    XRequestErrors errors(display_);
    Attachment made;
    made.serial = memory.serial();
    made.segment.shmid = memory.id();
    made.segment.shmaddr = reinterpret_cast<char*>(memory.data());
    made.segment.readOnly = False;
    if (XShmAttach(display_, &made.segment) == 0) {
      why = "it cannot attach our shared memory";
      return nullptr;
    }
    made.pixmap =
        XShmCreatePixmap(display_, window_, made.segment.shmaddr, &made.segment,
                         static_cast<unsigned>(width_), static_cast<unsigned>(height_), kDepth);
    XRenderPictureAttributes attributes{};
    // A sample a hair past the edge shows the edge.
    attributes.repeat = RepeatPad;
    made.picture = XRenderCreatePicture(display_, made.pixmap,
                                        XRenderFindStandardFormat(display_, PictStandardRGB24),
                                        CPRepeat, &attributes);
    XRenderSetPictureFilter(display_, made.picture, FilterNearest, nullptr, 0);
    made.lastUse = ++uses_;
    if (readAhead) {
      readThrough(made.picture);
    }
    attached_.push_back(made);
    // One round trip for all of it: a frame may be waiting for its memory.
    // The watch checks what undoing a refusal asks.
    if (errors.sync() != Success) {
      detach(attached_.back());
      why = "it cannot attach our shared memory as a pixmap for the screen";
      return nullptr;
    }
    return &attached_.back();
  }

  // The server's first read of each page of a segment waits for the kernel
  // to map it (0.5 ms a 640 x 480 screen): it reads a pixel of every page
  // now, into a column of its own, rather than in the first frame shown.
  void readThrough(Picture picture) {
    constexpr int kPixelsAPage = 1024;
    Pixmap column = XCreatePixmap(display_, window_, 1, static_cast<unsigned>(height_), kDepth);
    Picture into = XRenderCreatePicture(
        display_, column, XRenderFindStandardFormat(display_, PictStandardRGB24), 0, nullptr);
    for (int x = 0; x < width_; x += kPixelsAPage) {
      XRenderComposite(display_, PictOpSrc, picture, None, into, x, 0, 0, 0, 0, 0, 1,
                       static_cast<unsigned>(height_));
    }
    XRenderFreePicture(display_, into);
    XFreePixmap(display_, column);
  }

  bool evictOldest() {
    auto oldest = attached_.end();
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
      if (it->serial != current_ && (oldest == attached_.end() || it->lastUse < oldest->lastUse)) {
        oldest = it;
      }
    }
    if (oldest == attached_.end()) {
      return false;
    }
    detach(*oldest);
    return true;
  }

  void forgetGone() {
    std::vector<std::uint64_t> serials;
    {
      GoneSegments& gone = Gone();
      MutexLock lock(gone.mutex);
      serials.swap(gone.serials);
    }
    for (std::uint64_t serial : serials) {
      forget(serial);
    }
  }

  void forget(std::uint64_t serial) {
    if (Attachment* attachment = find(serial)) {
      detach(*attachment);
    }
  }

  // The caller's watch checks the requests. Others move in the list.
  void detach(Attachment& attachment) {
    if (attachment.picture != None) {
      XRenderFreePicture(display_, attachment.picture);
    }
    if (attachment.pixmap != None) {
      XFreePixmap(display_, attachment.pixmap);
    }
    XShmDetach(display_, &attachment.segment);
    attachment = attached_.back();
    attached_.pop_back();
  }

  void scale(const Layout& layout, const Area& piece) {
    Area destination = Scaler::PictureOf(piece, layout.viewed, layout.picture);
    if (destination.width <= 0 || destination.height <= 0) {
      return;
    }
    Attachment& shown = *find(current_);
    if (!shown.transformed || !SameLayout(*shown.transformed, layout)) {
      XTransform transform = TransformOf(layout);
      XRenderSetPictureTransform(display_, shown.picture, &transform);
      shown.transformed = layout;
    }
    XRenderComposite(display_, PictOpSrc, shown.picture, None, windowPicture_,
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
  int width_ = 0;
  int height_ = 0;
  BufferRef screen_;  // of SharedPixels
  std::vector<Attachment> attached_;
  std::uint64_t current_ = 0;  // the screen's attachment
  std::uint64_t uses_ = 0;
  bool refused_ = false;
  std::string why_;
  std::optional<Pending> pending_;
  // One present in this many waits for its reply, to learn the server's time.
  static constexpr std::uint64_t kMeasureEvery = 8;
  std::uint64_t presents_ = 0;
  Lag lag_;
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

// A surface's or a frame's pixels, written whole before they are shown:
// present from the start, the first frame into a surface is not late by
// the faults (by milliseconds on a busy machine). The screens the
// presenter makes itself are not: the desktop's, made first, is mostly
// never written.
std::unique_ptr<PixelMemory> MakeSharedPixels(std::size_t bytes) {
  std::unique_ptr<SharedPixels> made = SharedPixels::Make(bytes);
  if (made) {
    made->makePresent();
  }
  return made;
}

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
