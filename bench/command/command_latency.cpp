// The time from a command's post in one process to the player's reaction
// in another. Starts the player (its trace on a pipe, which this program
// timestamps line by line), finds its window as orvanefi-command does, then
// posts Pause while it plays, Pause again while it is paused (which has
// nothing to do: the channel and the wake-up alone) and Start, ROUNDS times
// each, at random points of the frame, and finally runs orvanefi-command
// itself for Pause and Start. The reaction is the player's DispatchMessageA
// of the command returning.
//
//   command_latency PLAYER TOOL ROUNDS
//
// Run in a folder with orvanefi.dat (long enough for the rounds) and with
// the device, sound and XDG_RUNTIME_DIR chosen in the environment. Prints
// the median and the 99th percentile of each figure, in milliseconds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "command_ids.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kIntroClass = "Orvane Fast Intro by Pimbal/Dorrik";
constexpr auto kPatience = std::chrono::seconds(10);

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The moments the player finished dispatching each command, in order.
class Reactions {
 public:
  void add(WPARAM command, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    seen_.push_back({command, at});
    changed_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // The next reaction to this command; false when none comes in time.
  bool next(WPARAM command, Clock::time_point& at) {
    std::unique_lock lock(mutex_);
    bool came = changed_.wait_for(lock, kPatience, [&] {
      while (!seen_.empty() && seen_.front().command != command) {
        seen_.pop_front();
      }
      return !seen_.empty() || ended_;
    });
    if (!came || seen_.empty()) {
      return false;
    }
    at = seen_.front().at;
    seen_.pop_front();
    return true;
  }

 private:
  struct Seen {
    WPARAM command;
    Clock::time_point at;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Seen> seen_;
  bool ended_ = false;
};

// Reads the trace and notes each "DispatchMessageA({HWND, 273, ID, ...".
void ReadTrace(int descriptor, Reactions& reactions) {
  std::string pending;
  char bytes[4096];
  for (;;) {
    ssize_t size = read(descriptor, bytes, sizeof(bytes));
    if (size <= 0) {
      break;
    }
    Clock::time_point now = Clock::now();
    pending.append(bytes, static_cast<std::size_t>(size));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::size_t at = line.find(", 273, ");
      if (line.rfind("DispatchMessageA({", 0) == 0 && at != std::string::npos) {
        reactions.add(std::strtoul(line.c_str() + at + 7, nullptr, 10), now);
      }
    }
  }
  reactions.end();
}

pid_t Spawn(std::vector<std::string> words, const posix_spawn_file_actions_t* actions,
            char** environment) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], actions, nullptr, argv.data(), environment) != 0) {
    return -1;
  }
  return child;
}

struct Figures {
  const char* name;
  std::vector<double> samples;

  void print() {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) {
      std::printf("%-40s no samples\n", name);
      return;
    }
    double median = samples[samples.size() / 2];
    double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    std::printf("%-40s median %7.3f ms   p99 %7.3f ms   (%zu)\n", name, median, p99,
                samples.size());
  }
};

HWND FindIntro() {
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (HWND window = FindWindowA(kIntroClass, nullptr)) {
      return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: command_latency PLAYER TOOL ROUNDS\n");
    return 2;
  }
  std::string player = argv[1], tool = argv[2];
  int rounds = std::atoi(argv[3]);

  int trace[2];
  if (pipe(trace) != 0) {
    return 1;
  }
  fcntl(trace[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> variables = {"WINLAYER_TRACE=/dev/fd/" + std::to_string(trace[1])};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    variables.push_back(*entry);
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) {
    environment.push_back(variable.data());
  }
  environment.push_back(nullptr);
  pid_t intro = Spawn({player}, nullptr, environment.data());
  close(trace[1]);
  if (intro < 0) {
    std::fprintf(stderr, "command_latency: cannot start %s\n", player.c_str());
    return 1;
  }
  Reactions reactions;
  std::thread reader(ReadTrace, trace[0], std::ref(reactions));

  Figures delivered{"PostMessageA returned (queued there)", {}};
  Figures whilePlaying{"reaction to pause, while playing", {}};
  Figures pausedAgain{"reaction to pause, while paused", {}};
  Figures whilePaused{"reaction to start, while paused", {}};
  Figures byTool{"orvanefi-command run to reaction", {}};
  bool ok = true;
  HWND window = FindIntro();
  if (window == nullptr) {
    std::fprintf(stderr, "command_latency: no intro window\n");
    ok = false;
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 40);
  auto post = [&](WPARAM command, Figures& reaction) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + phase(random)));
    Clock::time_point posted = Clock::now();
    if (!PostMessageA(window, WM_COMMAND, command, 0)) {
      return false;
    }
    delivered.samples.push_back(Milliseconds(Clock::now() - posted));
    Clock::time_point reacted;
    if (!reactions.next(command, reacted)) {
      return false;
    }
    reaction.samples.push_back(Milliseconds(reacted - posted));
    return true;
  };
  auto run = [&](const char* word, WPARAM command) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + phase(random)));
    Clock::time_point started = Clock::now();
    pid_t child = Spawn({tool, word}, nullptr, environ);
    Clock::time_point reacted;
    bool reactedInTime = child > 0 && reactions.next(command, reacted);
    int status = 1;
    if (child > 0) {
      waitpid(child, &status, 0);
    }
    if (!reactedInTime || status != 0) {
      return false;
    }
    byTool.samples.push_back(Milliseconds(reacted - started));
    return true;
  };
  for (int round = 0; ok && round < rounds; ++round) {
    ok = post(IDM_PAUSE, whilePlaying) && post(IDM_PAUSE, pausedAgain) &&
         post(IDM_START, whilePaused);
  }
  for (int round = 0; ok && round < rounds / 5; ++round) {
    ok = run("pause", IDM_PAUSE) && run("start", IDM_START);
  }
  if (!ok) {
    std::fprintf(stderr, "command_latency: a command was refused or got no reaction\n");
  }
  if (window != nullptr) {
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  int status = 0;
  auto deadline = Clock::now() + kPatience;
  while (waitpid(intro, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(intro, SIGKILL);
      waitpid(intro, &status, 0);
      ok = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  delivered.print();
  whilePlaying.print();
  pausedAgain.print();
  whilePaused.print();
  byTool.print();
  return ok ? 0 : 1;
}
