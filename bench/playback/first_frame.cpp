// The time from a player's start to its first frame on the screen, seen
// from outside the player, the same way for every player: starts the
// command, then polls a row of the X root window until it shows a colour
// of the movie's test pattern, prints the milliseconds, ends the player (SIGTERM, SIGKILL if it
// lingers) and waits for it.
//
//   first_frame [--timeout SECONDS] COMMAND [ARGUMENT...]
//
// The pixels watched are the row at 3/8 of the root's height: it crosses
// the middle of a row of cells of the test pattern, among them blue ones,
// whether the movie fills the screen or is shown at its own size in the
// middle (the screen's centre falls on a cell border, which is black). A
// colour, not just any light: a window shown white or grey before its
// first frame is not that frame.
// Exit status 0 with the time printed; 1 if the player ended or the timeout
// passed first; 2 for a bad command line or no X display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Frequent enough to resolve a fraction of a millisecond, seldom enough to
// leave the X server to the player.
constexpr auto kPollInterval = std::chrono::microseconds(500);
constexpr auto kBlackPatience = std::chrono::seconds(2);
constexpr auto kEndPatience = std::chrono::seconds(2);
// Above the noise of a black picture after compression and scaling; the
// pattern's darkest colour has channels of 0x40 and more.
constexpr unsigned long kBlackThreshold = 0x20;
// Between a colour's strongest and weakest channel: the pattern's blue has
// about 0x80, white, grey and black next to none.
constexpr unsigned long kColourSpread = 0x40;

class RootRow {
 public:
  explicit RootRow(Display* display)
      : display_(display),
        root_(DefaultRootWindow(display)),
        width_(DisplayWidth(display, DefaultScreen(display))),
        y_(DisplayHeight(display, DefaultScreen(display)) * 3 / 8) {}

  bool black() { return all(Dark); }
  bool coloured() {
    return !all([](unsigned long pixel) { return !Coloured(pixel); });
  }

 private:
  // Whether every pixel of the row is such; true when it cannot be read.
  template <typename Test>
  bool all(Test test) {
    XImage* image = XGetImage(display_, root_, 0, y_, width_, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return true;
    }
    bool all = true;
    for (int x = 0; x < width_ && all; ++x) {
      all = test(XGetPixel(image, x, 0));
    }
    XDestroyImage(image);
    return all;
  }

  static bool Dark(unsigned long pixel) {
    for (int shift : {0, 8, 16}) {
      if (((pixel >> shift) & 0xFF) > kBlackThreshold) {
        return false;
      }
    }
    return true;
  }

  static bool Coloured(unsigned long pixel) {
    unsigned long low = 0xFF;
    unsigned long high = 0;
    for (int shift : {0, 8, 16}) {
      low = std::min(low, (pixel >> shift) & 0xFF);
      high = std::max(high, (pixel >> shift) & 0xFF);
    }
    return high - low >= kColourSpread;
  }

  Display* display_;
  Window root_;
  int width_;
  int y_;
};

// A player left over from an earlier run would be timed instead.
bool WaitForBlack(RootRow& row) {
  auto deadline = Clock::now() + kBlackPatience;
  while (!row.black()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

bool Exited(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == child;
}

// A player that does not end on SIGTERM soon (ffplay sometimes hangs in
// its exit) is killed.
void EndPlayer(pid_t child) {
  kill(child, SIGTERM);
  auto deadline = Clock::now() + kEndPatience;
  while (!Exited(child)) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Usage() {
  std::fprintf(stderr, "usage: first_frame [--timeout SECONDS] COMMAND [ARGUMENT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  double timeoutSeconds = 20;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    timeoutSeconds = std::atof(argv[2]);
    first = 3;
  }
  if (first >= argc || timeoutSeconds <= 0) {
    return Usage();
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_frame: cannot open the X display\n");
    return 2;
  }
  RootRow row(display);
  if (!WaitForBlack(row)) {
    std::fprintf(stderr, "first_frame: the screen is not black before the start\n");
    return 1;
  }

  auto start = Clock::now();
  // The player's own output goes to standard error, apart from the figure.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = 0;
  int error = posix_spawnp(&child, argv[first], &actions, nullptr, argv + first, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "first_frame: cannot start %s: %s\n", argv[first], std::strerror(error));
    return 1;
  }
  auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
  while (!row.coloured()) {
    if (Exited(child)) {
      std::fprintf(stderr, "first_frame: %s ended before showing a frame\n", argv[first]);
      return 1;
    }
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "first_frame: no frame from %s in %g s\n", argv[first], timeoutSeconds);
      EndPlayer(child);
      return 1;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%.1f\n", milliseconds);
  EndPlayer(child);
  XCloseDisplay(display);
  return 0;
}
