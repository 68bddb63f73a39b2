// How far each beep is heard from its flash, for our player beside mpv and
// ffplay, on sound servers the benchmark starts itself (their null sink's
// monitor recorded): a flash and a 50-ms beep each second for 10 s, and
// each 10 s for 5 minutes, on PulseAudio and on PipeWire. Every player is a
// process of its own, full screen on a 640 x 480 Xvfb of its own (with
// openbox, as on a desktop) and its own runtime directory; the same probe
// polls the middle of each one's screen and dates each flash as it appears
// there; one recording of the speaker serves all of a run's players, each
// one's beeps dated by the blocks read while it played. Prints each run's
// mean, its extremes, its first beep and its drift (the slope of a line
// through the offsets), then ours less each peer.
//
//   build/host/bench/sound/lip_sync_bench [--servers pulseaudio,pipewire]
//       [--runs short,long] [--players ours,mpv,ffplay] [--ours PLAYER]
//       [--before PLAYER]
//
// --before adds an earlier build of our player (its orvanefi), measured
// in the same run; --ours plays another than this build's. Temporary files
// go in TMPDIR (/tmp by default). Needs mpv, ffplay (ffmpeg), Xvfb (xvfb),
// openbox, PulseAudio, and PipeWire with pipewire-pulse and wireplumber.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ffmpeg_reference.h"
#include "sound_server.h"

namespace {

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ChildSetup;

constexpr auto kPollInterval = std::chrono::microseconds(500);
// The null sink takes its latency from the streams on it, but only once
// the block it was rendering, of up to 2 s while nothing listened, is out.
constexpr auto kRecorderSettles = std::chrono::milliseconds(2500);
// The last beep has left the server a while after the player ended.
constexpr auto kLastBeepOut = std::chrono::milliseconds(300);

std::string Load() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Ends a helper as its user would, and waits for it: an X server killed
// outright leaves its lock and socket behind.
void End(std::unique_ptr<ChildProcess>& child) {
  if (child) {
    child->signal(SIGTERM);
    child->wait(std::chrono::seconds(5));
    child.reset();
  }
}

// An Xvfb on a free display, its root black, with openbox looking after
// its windows (without a window manager ffplay -fs stays a window of the
// movie's size).
class Desktop {
 public:
  explicit Desktop(const fs::path& folder) {
    ChildSetup server;
    server.command = {"Xvfb",       "-displayfd", "1",   "-screen",  "0",
                      "640x480x24", "-nolisten",  "tcp", "-noreset", "-br"};
    server.pipeOutput = true;
    server.errorFile = (folder / "xvfb.log").string();
    server_ = std::make_unique<ChildProcess>(server);
    std::optional<std::string> number = server_->line(std::chrono::seconds(30));
    if (!number || number->empty()) {
      return;
    }
    display_ = ":" + *number;
    ChildSetup manager;
    // It talks on its standard output too.
    manager.command = {"/bin/sh", "-c", "exec openbox --sm-disable >\"$0\" 2>&1",
                       (folder / "openbox.log").string()};
    manager.environment = {"DISPLAY=" + display_};
    manager_ = std::make_unique<ChildProcess>(manager);
    for (int attempt = 0; attempt < 300 && !ready_; ++attempt) {
      ready_ = Managed(display_);
      if (!ready_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  ~Desktop() {
    End(manager_);
    End(server_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  static bool Managed(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
      return false;
    }
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    bool managed =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &value) == Success &&
        items == 1;
    if (value != nullptr) {
      XFree(value);
    }
    XCloseDisplay(display);
    return managed;
  }

  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
  std::string display_;
  bool ready_ = false;
};

// Polls the middle of the screen from its own thread and dates each flash:
// halfway between the last reading that saw it dark and the first that saw
// it bright, each reading dated halfway through its round trip.
class FlashWatch {
 public:
  explicit FlashWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ != nullptr) {
      thread_ = std::thread(&FlashWatch::watch, this);
    }
  }
  ~FlashWatch() {
    stop();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  FlashWatch(const FlashWatch&) = delete;
  FlashWatch& operator=(const FlashWatch&) = delete;

  bool watching() const { return display_ != nullptr; }
  // The flashes seen until now; the watch ends.
  std::vector<double> stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return flashes_;
  }

 private:
  bool bright() {
    int width = DisplayWidth(display_, DefaultScreen(display_));
    int height = DisplayHeight(display_, DefaultScreen(display_));
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), width / 2, height / 2, 1, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
      return false;
    }
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The flash is white, the rest black; green stands for both.
    return ((pixel >> 8) & 0xFF) > 128;
  }

  void watch() {
    double darkAt = MonotonicSeconds();
    bool wasBright = false;
    while (!stopping_) {
      double before = MonotonicSeconds();
      bool isBright = bright();
      double at = (before + MonotonicSeconds()) / 2;
      if (isBright && !wasBright) {
        flashes_.push_back((darkAt + at) / 2);
      }
      if (!isBright) {
        darkAt = at;
      }
      wasBright = isBright;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  Display* display_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // The watching thread's until stop() has joined it.
  std::vector<double> flashes_;
};

struct Player {
  std::string name;
  std::vector<std::string> command;
  std::vector<std::string> environment;
};

// Each in its best way to the sound server and to an X server without GL.
std::vector<Player> AllPlayers(const std::string& ours, const std::string& before) {
  std::vector<Player> players = {
      {"ours", {ours}, {}},
      {"mpv",
       {"mpv", "--no-config", "--really-quiet", "--fs", "--vo=x11", "--ao=pulse", "orvanefi.dat"},
       {}},
      {"ffplay",
       {"ffplay", "-autoexit", "-fs", "-nostats", "-loglevel", "error", "orvanefi.dat"},
       {"SDL_AUDIODRIVER=pulseaudio", "SDL_RENDER_DRIVER=software",
        "SDL_FRAMEBUFFER_ACCELERATION=0"}},
  };
  if (!before.empty()) {
    players.insert(players.begin() + 1, {"before", {before}, {}});
  }
  return players;
}

struct Run {
  const char* name;
  int seconds;
  int period;
};

struct Figures {
  bool measured = false;
  std::string failure;
  std::size_t beeps = 0;
  std::size_t missed = 0;  // beeps whose flash was not seen
  bool firstSeen = false;  // the first beep's flash was seen
  std::string note;
  double mean = 0, least = 0, most = 0, first = 0, perMinute = 0;
};

// A beep's time and how far it was from its flash, in seconds.
struct Offset {
  double at;
  double offset;
};

// The drift is the slope of the line through the offsets against time.
Figures Summary(const std::vector<Offset>& offsets) {
  Figures figures;
  double n = static_cast<double>(offsets.size());
  double meanAt = 0;
  for (const Offset& each : offsets) {
    meanAt += each.at / n;
    figures.mean += each.offset / n;
  }
  double covariance = 0;
  double variance = 0;
  figures.least = figures.most = offsets[0].offset;
  for (const Offset& each : offsets) {
    covariance += (each.at - meanAt) * (each.offset - figures.mean);
    variance += (each.at - meanAt) * (each.at - meanAt);
    figures.least = std::min(figures.least, each.offset);
    figures.most = std::max(figures.most, each.offset);
  }
  figures.perMinute = variance > 0 ? covariance / variance * 60 : 0;
  figures.first = offsets[0].offset;
  figures.measured = true;
  return figures;
}

// Each beep with the flash nearest to it, within half a period: a player
// that never shows a flash has that beep counted as missed, not paired
// with the next.
Figures Paired(const std::vector<double>& beeps, const std::vector<double>& flashes, int period) {
  std::vector<Offset> offsets;
  for (double beep : beeps) {
    auto nearest = std::min_element(flashes.begin(), flashes.end(), [beep](double a, double b) {
      return std::fabs(a - beep) < std::fabs(b - beep);
    });
    if (nearest != flashes.end() && std::fabs(*nearest - beep) < period / 2.0) {
      offsets.push_back({beep, beep - *nearest});
    }
  }
  if (offsets.empty()) {
    Figures none;
    none.failure = "no beep with its flash";
    return none;
  }
  Figures figures = Summary(offsets);
  figures.beeps = beeps.size();
  figures.missed = beeps.size() - offsets.size();
  figures.firstSeen = offsets[0].at == beeps[0];
  return figures;
}

// A player's playing of a movie: the flashes its screen showed, and when
// it played (from its start to the last beep's way out).
struct Played {
  std::string failure;
  std::string note;
  std::vector<double> flashes;
  double from = 0;
  double to = 0;
};

// One player plays the movie in folder through, on a desktop of its own,
// while its screen is watched.
Played Play(const SoundServer& server, const Player& player, const fs::path& folder,
            const fs::path& work, const Run& run) {
  Played played;
  fs::path logs = work / ("logs-" + player.name);
  fs::path runtime = work / ("runtime-" + player.name);
  fs::create_directories(logs);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  Desktop desktop(logs);
  if (!desktop.ready()) {
    played.failure = "no desktop (" + logs.string() + ")";
    return played;
  }
  FlashWatch watch(desktop.display());
  if (!watch.watching()) {
    played.failure = "cannot watch the screen";
    return played;
  }
  ChildSetup setup;
  setup.command = player.command;
  setup.directory = folder.string();
  setup.environment = player.environment;
  setup.environment.insert(setup.environment.end(),
                           {"DISPLAY=" + desktop.display(), "XDG_RUNTIME_DIR=" + runtime.string(),
                            "PULSE_SERVER=" + server.address()});
  setup.withoutInherited = {"SDL_", "WINLAYER_"};
  setup.errorFile = (logs / "player.log").string();
  played.from = MonotonicSeconds();
  ChildProcess child(setup);
  if (!child.error().empty()) {
    played.failure = child.error();
    return played;
  }
  // ffplay now and then hangs in its exit, after the movie: it is ended
  // then, and measured all the same.
  support::ChildEnd end = child.wait(std::chrono::seconds(run.seconds + 15));
  played.flashes = watch.stop();
  std::this_thread::sleep_for(kLastBeepOut);
  played.to = MonotonicSeconds();
  if (end.timedOut) {
    played.note = "did not end by itself";
  } else if (end.status() != 0) {
    played.failure = "exit " + std::to_string(end.status()) + " (" + logs.string() + ")";
  }
  return played;
}

// The beeps heard while the player played, each with its flash.
Figures Measure(const Played& played, BurstRecorder& recorder, const Run& run) {
  Figures figures;
  if (!played.failure.empty()) {
    figures.failure = played.failure;
    return figures;
  }
  std::vector<double> beeps = recorder.bursts(played.from, played.to);
  std::size_t expected = static_cast<std::size_t>(run.seconds / run.period);
  if (beeps.size() != expected) {
    figures.failure = std::to_string(beeps.size()) + " beeps of " + std::to_string(expected);
    return figures;
  }
  figures = Paired(beeps, played.flashes, run.period);
  figures.note = played.note;
  return figures;
}

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+6.2f", seconds * 1e3);
  return text;
}

void Print(const char* server, const Run& run, const std::string& player, const Figures& figures) {
  if (!figures.measured) {
    std::printf("%-10s %-20s %-7s failed: %s\n", server, run.name, player.c_str(),
                figures.failure.c_str());
    return;
  }
  std::printf(
      "%-10s %-20s %-7s beeps %3zu  mean %+6.2f ms  min %+6.2f  max %+6.2f  first %s  "
      "drift %+6.3f ms/min",
      server, run.name, player.c_str(), figures.beeps, figures.mean * 1e3, figures.least * 1e3,
      figures.most * 1e3, figures.firstSeen ? Milliseconds(figures.first).c_str() : "  none",
      figures.perMinute * 1e3);
  if (figures.missed > 0) {
    std::printf("  flashes missed %zu", figures.missed);
  }
  if (!figures.note.empty()) {
    std::printf("  (%s)", figures.note.c_str());
  }
  std::printf("\n");
}

std::vector<std::string> Words(const std::string& list) {
  std::vector<std::string> words;
  std::istringstream items(list);
  for (std::string word; std::getline(items, word, ',');) {
    words.push_back(word);
  }
  return words;
}

bool Wanted(const std::vector<std::string>& wanted, const std::string& name) {
  return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

int Usage() {
  std::fprintf(stderr,
               "usage: lip_sync_bench [--servers pulseaudio,pipewire] [--runs short,long] "
               "[--players ours,mpv,ffplay] [--ours PLAYER] [--before PLAYER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::vector<std::string>> options = {
      {"--servers", {"pulseaudio", "pipewire"}},
      {"--runs", {"short", "long"}},
      {"--players", {"ours", "mpv", "ffplay"}}};
  std::string ours = PLAYER_BINARY;
  std::string before;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) {
      return Usage();
    }
    if (std::strcmp(argv[i], "--ours") == 0) {
      ours = argv[i + 1];
    } else if (std::strcmp(argv[i], "--before") == 0) {
      before = argv[i + 1];
    } else if (options.count(argv[i]) != 0) {
      options[argv[i]] = Words(argv[i + 1]);
    } else {
      return Usage();
    }
  }
  if (!before.empty()) {
    options["--players"].push_back("before");
  }
  struct ServerChoice {
    const char* option;
    const char* name;
    SoundServer::Kind kind;
  };
  const ServerChoice servers[] = {{"pulseaudio", "PulseAudio", SoundServer::Kind::PulseAudio},
                                  {"pipewire", "PipeWire", SoundServer::Kind::PipeWire}};
  const Run runs[] = {{"each 1 s for 10 s", 10, 1}, {"each 10 s for 5 min", 300, 10}};
  const char* runOptions[] = {"short", "long"};

  std::string pattern = (fs::temp_directory_path() / "lip-sync-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("lip_sync_bench");
    return 1;
  }
  fs::path work = pattern;
  std::printf("load before: %s\n", Load().c_str());
  std::fflush(stdout);
  // Each run's movie, in a folder of its own as the intro's file.
  std::vector<fs::path> movies(std::size(runs));
  for (std::size_t r = 0; r < std::size(runs); ++r) {
    if (!Wanted(options["--runs"], runOptions[r])) {
      continue;
    }
    const Run& run = runs[r];
    fs::path folder = work / ("movie-" + std::to_string(run.seconds));
    fs::create_directories(folder);
    // Made as AVI, which its name tells ffmpeg.
    std::string made = MakeFlashMovie((folder / "flashes.avi").string(), run.seconds, run.period);
    if (!made.empty()) {
      std::printf("cannot make the movie: %s\n", made.c_str());
      return 1;
    }
    fs::rename(folder / "flashes.avi", folder / "orvanefi.dat");
    movies[r] = folder;
  }
  bool failed = false;
  for (const ServerChoice& choice : servers) {
    if (!Wanted(options["--servers"], choice.option)) {
      continue;
    }
    SoundServer server(choice.kind);
    if (!server.started()) {
      std::printf("%-10s did not start\n", choice.name);
      failed = true;
      continue;
    }
    for (std::size_t r = 0; r < std::size(runs); ++r) {
      if (!Wanted(options["--runs"], runOptions[r])) {
        continue;
      }
      const Run& run = runs[r];
      // One recording for all the players, each one's beeps dated by the
      // server's account of the monitor while it played: on PipeWire that
      // account moves with the cycle, which each player's buffer changes.
      BurstRecorder recorder(server.address());
      if (!recorder.recording()) {
        std::printf("%-10s cannot record the speaker\n", choice.name);
        return 1;
      }
      std::this_thread::sleep_for(kRecorderSettles);
      std::vector<std::pair<std::string, Played>> plays;
      for (const Player& player : AllPlayers(ours, before)) {
        if (Wanted(options["--players"], player.name)) {
          plays.emplace_back(player.name,
                             Play(server, player, movies[r], work / choice.option, run));
        }
      }
      std::vector<std::pair<std::string, Figures>> measured;
      for (const auto& [name, played] : plays) {
        Figures figures = Measure(played, recorder, run);
        Print(choice.name, run, name, figures);
        failed = failed || !figures.measured;
        measured.emplace_back(name, figures);
      }
      for (const auto& [name, peer] : measured) {
        const Figures& ours = measured.front().second;
        if (measured.front().first == "ours" && name != "ours" && ours.measured && peer.measured) {
          bool firsts = ours.firstSeen && peer.firstSeen;
          std::printf("%-10s %-20s ours less %-7s mean %+6.2f ms  first %s\n", choice.name,
                      run.name, name.c_str(), (ours.mean - peer.mean) * 1e3,
                      firsts ? Milliseconds(ours.first - peer.first).c_str() : "  none");
        }
      }
      std::fflush(stdout);
    }
  }
  std::printf("load after: %s\n", Load().c_str());
  if (!failed) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  return failed ? 1 : 0;
}
