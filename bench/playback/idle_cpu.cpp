// The player's processor time while paused or inactive. WinMain runs on the
// main thread (the SDL device, the real clock, orvanefi.dat in the working
// directory, which must play for more than 6 s) while a second thread,
// as another program's would, finds the main window, lets the movie play
// for 2 s, posts Pause (WM_COMMAND 1003) or WM_ACTIVATE WA_INACTIVE to it,
// measures the process's processor time over the next 3 s and closes the
// window with WM_CLOSE.
//
//   idle_cpu pause|inactive
//
// Prints "playing PERCENT" (the second before the post) and "idle PERCENT",
// each a share of one core, and "playing_wakes" and "idle_wakes": how often
// a second the player's threads (all but the one measuring) were woken over
// the same second and over the idle time once the post has settled (their
// voluntary context switches, from /proc). Exit status 0 once WinMain has returned after
// the close; 1 when a post is refused, a paused stream's clock still moves
// or the player does not end.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "command_ids.h"
#include "player_state.h"
#include "window.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr Seconds kPlayFor{2.0};
constexpr Seconds kPlayingWindow{1.0};
constexpr Seconds kIdleWindow{3.0};
constexpr Seconds kWindowPatience{5.0};
constexpr Seconds kEndPatience{5.0};
constexpr std::chrono::milliseconds kSettle{100};
constexpr Seconds kPausePatience{2.0};

double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Measures the share of one core the process uses from its construction
// to share().
class CoreMeter {
 public:
  CoreMeter() : cpu_(ProcessCpuSeconds()), start_(Clock::now()) {}
  Clock::time_point start() const { return start_; }
  double share() const {
    return 100.0 * (ProcessCpuSeconds() - cpu_) / Seconds(Clock::now() - start_).count();
  }

 private:
  double cpu_;
  Clock::time_point start_;
};

// The voluntary context switches of this process's threads but one.
long SwitchesBesides(pid_t excluded) {
  long switches = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return 0;
  }
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == excluded) {
      continue;
    }
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        switches += std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
      }
    }
  }
  closedir(tasks);
  return switches;
}

// Counts the wakeups a second of every thread but the calling one from its
// construction to perSecond(). A thread that ends meanwhile takes its count
// with it.
class WakeMeter {
 public:
  WakeMeter() : self_(gettid()), switches_(SwitchesBesides(self_)), start_(Clock::now()) {}
  double perSecond() const {
    return static_cast<double>(SwitchesBesides(self_) - switches_) /
           Seconds(Clock::now() - start_).count();
  }

 private:
  pid_t self_;
  long switches_;
  Clock::time_point start_;
};

HWND FindMainWindow() {
  auto deadline = Clock::now() + kWindowPatience;
  while (Clock::now() < deadline) {
    // Another player's window of that name may be found first.
    HWND window = FindWindowA(MAIN_WINDOW_NAME, NULL);
    if (window != NULL && window == player.hwndMain) {
      return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return NULL;
}

// The stream's time, read through the layer as the program reads it. The
// stream is opened before the first second of play is over and released
// only by the close.
STREAM_TIME StreamTime() {
  STREAM_TIME time = -1;
  if (player.mmStream != NULL) {
    player.mmStream->GetTime(&time);
  }
  return time;
}

// Waits for the stream's time to stand still over a settling interval;
// false when it still moves at the patience's end.
bool TimeStandsStill(STREAM_TIME& stoodAt) {
  auto deadline = Clock::now() + kPausePatience;
  STREAM_TIME last = StreamTime();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(kSettle);
    STREAM_TIME now = StreamTime();
    if (now == last) {
      stoodAt = now;
      return true;
    }
    last = now;
  }
  return false;
}

struct Outcome {
  bool ok = false;
  double playing = 0;
  double idle = 0;
  double playingWakes = 0;
  double idleWakes = 0;
};

// Whether WinMain has returned, for the watchdog.
std::atomic<bool> playerEnded{false};

// Plays, posts, measures; false when something failed on the way.
bool Measure(HWND window, bool pause, Clock::time_point started, Outcome& outcome) {
  std::this_thread::sleep_until(started + kPlayFor - kPlayingWindow);
  CoreMeter playing;
  WakeMeter playingWakes;
  std::this_thread::sleep_for(kPlayingWindow);
  outcome.playing = playing.share();
  outcome.playingWakes = playingWakes.perSecond();

  CoreMeter idle;
  BOOL posted = pause ? PostMessageA(window, WM_COMMAND, IDM_PAUSE, 0)
                      : PostMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  if (!posted) {
    std::fprintf(stderr, "idle_cpu: the post from another thread was refused\n");
    return false;
  }
  // The pause takes effect within a frame once the player's thread runs,
  // which on a busy machine may be a while: its time stands after it.
  STREAM_TIME pausedAt = -1;
  if (pause && !TimeStandsStill(pausedAt)) {
    std::fprintf(stderr, "idle_cpu: the stream's time does not stand after the pause\n");
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  WakeMeter idleWakes;
  std::this_thread::sleep_until(idle.start() + kIdleWindow);
  outcome.idle = idle.share();
  outcome.idleWakes = idleWakes.perSecond();
  if (pause && StreamTime() != pausedAt) {
    std::fprintf(stderr, "idle_cpu: the stream still runs after the pause\n");
    return false;
  }
  return true;
}

// Runs beside WinMain; ends the process itself when the player does not
// end after the close (a box left waiting for an answer, say).
void Drive(bool pause, Outcome& outcome) {
  auto started = Clock::now();
  HWND window = FindMainWindow();
  if (window == NULL) {
    std::fprintf(stderr, "idle_cpu: no window \"%s\"\n", MAIN_WINDOW_NAME);
  } else {
    outcome.ok = Measure(window, pause, started, outcome);
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  auto deadline = Clock::now() + kEndPatience;
  while (!playerEnded) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "idle_cpu: the player did not end\n");
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool pause = argc == 2 && std::strcmp(argv[1], "pause") == 0;
  if (argc != 2 || (!pause && std::strcmp(argv[1], "inactive") != 0)) {
    std::fprintf(stderr, "usage: idle_cpu pause|inactive\n");
    return 1;
  }
  Outcome outcome;
  std::thread driver(Drive, pause, std::ref(outcome));
  // Any value no other handle takes serves as the instance.
  static int moduleImage;
  WinMain(reinterpret_cast<HINSTANCE>(&moduleImage), NULL, argv[0], SW_SHOWDEFAULT);
  playerEnded = true;
  driver.join();
  std::printf("playing %.2f\nidle %.2f\nplaying_wakes %.1f\nidle_wakes %.1f\n", outcome.playing,
              outcome.idle, outcome.playingWakes, outcome.idleWakes);
  return outcome.ok ? 0 : 1;
}
