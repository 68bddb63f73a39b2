// Whether the picture on the screen fills it, seen from outside the player:
// grabs the X root window once and finds the box around the pixels that are
// not black. A picture of the given aspect ratio fills the screen when that
// box is the largest rectangle of its aspect that fits the screen, centred
// (each edge within 2 % of the screen's side: the test pattern's cells have
// dark borders).
//
//   fill_check ASPECT-WIDTH ASPECT-HEIGHT
//
// Prints "yes" or "no", then the box as LEFT,TOP-RIGHT,BOTTOM ("none" for a
// black screen). Exit status 0 once the screen was grabbed; 2 for a bad
// command line or no X display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// As first_frame: above the noise of a black picture after compression and
// scaling, below the pattern's darkest colour.
constexpr unsigned long kBlackThreshold = 0x20;
constexpr double kTolerance = 0.05;

bool Dark(unsigned long pixel) {
  for (int shift : {0, 8, 16}) {
    if (((pixel >> shift) & 0xFF) > kBlackThreshold) {
      return false;
    }
  }
  return true;
}

struct Box {
  int left;
  int top;
  int right;  // one past
  int bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

Box BrightBox(XImage* image, int width, int height) {
  Box box{width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!Dark(XGetPixel(image, x, y))) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
  }
  return box;
}

// The largest rectangle of the aspect ratio on the screen, centred.
Box Fitted(int width, int height, long aspectWidth, long aspectHeight) {
  int fittedWidth = width;
  int fittedHeight = static_cast<int>(width * aspectHeight / aspectWidth);
  if (fittedHeight > height) {
    fittedHeight = height;
    fittedWidth = static_cast<int>(height * aspectWidth / aspectHeight);
  }
  int left = (width - fittedWidth) / 2;
  int top = (height - fittedHeight) / 2;
  return Box{left, top, left + fittedWidth, top + fittedHeight};
}

bool Near(int a, int b, int side) { return std::abs(a - b) <= kTolerance * side; }

}  // namespace

int main(int argc, char** argv) {
  long aspectWidth = argc == 3 ? std::atol(argv[1]) : 0;
  long aspectHeight = argc == 3 ? std::atol(argv[2]) : 0;
  if (aspectWidth <= 0 || aspectHeight <= 0) {
    std::fprintf(stderr, "usage: fill_check ASPECT-WIDTH ASPECT-HEIGHT\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "fill_check: cannot open the X display\n");
    return 2;
  }
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen);
  int height = DisplayHeight(display, screen);
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "fill_check: cannot grab the screen\n");
    return 2;
  }
  Box box = BrightBox(image, width, height);
  XDestroyImage(image);
  XCloseDisplay(display);
  if (box.empty()) {
    std::printf("no none\n");
    return 0;
  }
  Box fitted = Fitted(width, height, aspectWidth, aspectHeight);
  int fittedWidth = fitted.right - fitted.left;
  int fittedHeight = fitted.bottom - fitted.top;
  bool fills =
      Near(box.left, fitted.left, fittedWidth) && Near(box.right, fitted.right, fittedWidth) &&
      Near(box.top, fitted.top, fittedHeight) && Near(box.bottom, fitted.bottom, fittedHeight);
  std::printf("%s %d,%d-%d,%d\n", fills ? "yes" : "no", box.left, box.top, box.right, box.bottom);
  return 0;
}
