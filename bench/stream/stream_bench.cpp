// The player on the layer's stream, unpaced on the virtual clock with the
// headless device, beside FFmpeg doing the same decoding and conversion to
// 32 bits alone, on one thread (`ffmpeg -threads 1 -filter_threads 1 -i FILE
// -an -vf format=bgra -f null -`), in the same run: whole-process CPU
// seconds, the share of it in the kernel, wall seconds, frames per second,
// page faults, context switches, ratios.
//
//   stream_bench [--runs N] [--repeats K] [--core C] [--movie FILE] [--record FILE]
//
// Both programs run on one core, the same one (the last this process may
// use, or C): FFmpeg is one thread, and the player's threads (the reader,
// the picture decoder, the sound decoder and its own) then share what
// FFmpeg has. Let free over the machine, the player's threads meet on other
// cores, where every picture and packet handed over costs a trip between
// caches, and what that costs comes and goes with where the scheduler puts
// them and how busy the machine is: that figure is printed too, but it is
// not the one held to the target.
//
// A run's CPU is user plus system time from wait4: together they are the
// scheduler's own count of the time all the process's threads ran, exact to
// the microsecond, but the kernel splits them by what the timer tick (4 ms
// at 250 Hz) happened to interrupt. A movie of 70 ms is some 17 ticks, so
// the split of one run is off by a tick or two either way, and a figure put
// together from the medians of the parts moves a turn's ratio by as much as
// 6 %. Medians are therefore taken of the whole CPU only; the kernel's
// share is told over all runs together, where the tick's errors average
// out.
//
// The two run by turns, so that a change in the machine's load or speed
// falls on both alike. A machine's speed can drift by several per cent
// over a second or two (a virtual machine on a shared host does), as much
// for one program as for the other, while runs next to each other meet
// nearly the same speed: a turn is K rounds, each one run of every program,
// in order and then backwards, so that the player and FFmpeg always run
// one right after the other and neither always first; a turn's ratio is
// the median of its rounds' own, which a run disturbed by chance does not
// move. N turns give the ratio printed, the median of the turns' own, with
// each turn's and their spread; the target holds for every turn. One run
// of each before the turns, not timed, brings the files and libraries into
// memory. FFmpeg is held to one thread for its filters as well as for its
// decoder: by default its conversion runs on a pool of threads as large as
// the machine.
//
// --record FILE writes every timed run's figures to FILE, a line each in
// the order they ran (tab-separated, with a heading), for looking into what
// a spread comes from.
//
// Without --movie, two movies are made in a temporary folder: the movie
// maker's demo intro as 640 x 480 H.264 with AAC sound in MP4, and a 10 s
// test pattern as 320 x 240 MPEG-4 video with PCM sound in AVI; and of each
// its first 2 frames alone, which tell what starting up costs each program
// and so what each frame further costs. Both programs run those in the same
// rounds as the whole movie, since a frame further is the difference of two
// runs, and a few per cent of the start-up's speed would be most of it.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kTarget = 1.10;

struct Run {
  bool ok = false;
  double user = 0;
  double system = 0;
  double wall = 0;
  long faults = 0;
  long switches = 0;
  double cpu() const { return user + system; }
};

double Seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// Runs the program in folder with extra environment variables and standard
// output and error into log.
Run Measure(const std::vector<std::string>& words, const std::filesystem::path& folder,
            const std::vector<std::string>& environment, const std::string& log) {
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.push_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> arguments = words;
  std::vector<char*> argv;
  for (std::string& word : arguments) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (spawned != 0) {
    return run;
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.user = Seconds(usage.ru_utime);
  run.system = Seconds(usage.ru_stime);
  run.faults = usage.ru_minflt + usage.ru_majflt;
  run.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

template <class Figure>
double MedianOf(const std::vector<Run>& runs, Figure figure) {
  std::vector<double> values;
  for (const Run& run : runs) {
    values.push_back(figure(run));
  }
  return Median(values);
}

double MedianCpu(const std::vector<Run>& runs) {
  return MedianOf(runs, [](const Run& run) { return run.cpu(); });
}

// The kernel's share of the CPU over all runs: a run's split between user
// and system is the tick's sample, which only many runs together make good.
double SystemShare(const std::vector<Run>& runs) {
  double system = 0;
  double cpu = 0;
  for (const Run& run : runs) {
    system += run.system;
    cpu += run.cpu();
  }
  return cpu > 0 ? system / cpu : 0;
}

// The frames the player showed: its updates that returned S_OK.
int FramesShown(const std::string& trace) {
  std::ifstream in(trace);
  int frames = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("IStreamSample::Update(", 0) == 0 && line.find(") = 0x0") != std::string::npos) {
      std::size_t fold = line.rfind(" [x");
      frames += fold == std::string::npos ? 1 : std::atoi(line.c_str() + fold + 3);
    }
  }
  return frames;
}

struct Program {
  const char* label;
  std::vector<std::string> words;
  std::vector<std::string> environment;
  bool pinned;
  std::filesystem::path folder;  // where it runs, the movie in it
  int frames;                    // the movie's
};

// Where children run: children take the affinity of this process.
class Placement {
 public:
  explicit Placement(int core) : core_(core) { sched_getaffinity(0, sizeof(all_), &all_); }
  // The last core this process may use.
  static int LastCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    for (int core = CPU_SETSIZE - 1; core >= 0; --core) {
      if (CPU_ISSET(core, &set)) {
        return core;
      }
    }
    return 0;
  }
  bool place(bool pinned) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core_, &one);
    return sched_setaffinity(0, sizeof(cpu_set_t), pinned ? &one : &all_) == 0;
  }

 private:
  int core_;
  cpu_set_t all_;
};

// A program's runs, turn by turn.
using Turns = std::vector<std::vector<Run>>;

std::vector<Run> AllRuns(const Turns& turns) {
  std::vector<Run> all;
  for (const std::vector<Run>& turn : turns) {
    all.insert(all.end(), turn.begin(), turn.end());
  }
  return all;
}

struct Options {
  int turns = 5;
  int repeats = 5;
  int core = 0;
  FILE* record = nullptr;  // every run's figures, in the order they ran
};

// One line of the record: what ran, where in the turns, and its figures.
void Record(const Options& options, const std::string& movie, int turn, int round,
            const Program& program, const Run& run) {
  if (options.record != nullptr) {
    std::fprintf(options.record, "%s\t%d\t%d\t%s\t%.6f\t%.6f\t%.6f\t%.6f\t%ld\t%ld\n",
                 movie.c_str(), turn, round, program.label, run.cpu(), run.user, run.system,
                 run.wall, run.faults, run.switches);
  }
}

// Runs the programs by turns, each turn `repeats` rounds of one run of each,
// every other round backwards; exits when one fails.
std::vector<Turns> MeasureByTurns(const std::vector<Program>& programs, const Options& options,
                                  const std::string& movie, Placement& placement) {
  std::vector<Turns> measured(programs.size(), Turns(options.turns));
  for (int turn = 0; turn < options.turns; ++turn) {
    for (int round = 0; round < options.repeats; ++round) {
      for (std::size_t place = 0; place < programs.size(); ++place) {
        std::size_t which = round % 2 == 0 ? place : programs.size() - 1 - place;
        const Program& program = programs[which];
        placement.place(program.pinned);
        std::string log = (program.folder / "run.log").string();
        Run run = Measure(program.words, program.folder, program.environment, log);
        if (!run.ok) {
          std::fprintf(stderr, "stream_bench: %s failed; see %s\n", program.label, log.c_str());
          std::exit(1);
        }
        Record(options, movie, turn, round, program, run);
        measured[which][turn].push_back(run);
      }
    }
  }
  placement.place(false);
  return measured;
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) {
    return "unknown";
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

void PrintHeading() {
  std::printf("  %-58s %7s %6s %7s %9s %7s %8s\n", "medians (sys: over all runs)", "CPU s", "sys %",
              "wall s", "frames/s", "faults", "switches");
}

void PrintRow(const Program& program, const Turns& turns) {
  std::vector<Run> runs = AllRuns(turns);
  double wall = MedianOf(runs, [](const Run& run) { return run.wall; });
  std::printf("  %-58s %7.3f %6.1f %7.3f %9.1f %7.0f %8.0f\n", program.label, MedianCpu(runs),
              100 * SystemShare(runs), wall, program.frames / wall,
              MedianOf(runs, [](const Run& run) { return double(run.faults); }),
              MedianOf(runs, [](const Run& run) { return double(run.switches); }));
}

// The player's CPU over FFmpeg's in each round of a turn, their median.
double TurnRatio(const std::vector<Run>& player, const std::vector<Run>& ffmpeg) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < player.size(); ++round) {
    ratios.push_back(player[round].cpu() / ffmpeg[round].cpu());
  }
  return Median(ratios);
}

// The turns' ratios: their median, each turn's, the spread and, for the
// figure held to it, whether every turn met the target.
void PrintRatios(const char* label, const Turns& player, const Turns& ffmpeg, bool targeted) {
  std::vector<double> ratios;
  for (std::size_t turn = 0; turn < player.size(); ++turn) {
    ratios.push_back(TurnRatio(player[turn], ffmpeg[turn]));
  }
  std::printf("  %s / ffmpeg, CPU: %.3fx (turns", label, Median(ratios));
  for (double ratio : ratios) {
    std::printf(" %.3f", ratio);
  }
  auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("; spread %.3fx to %.3fx)", *least, *most);
  if (targeted) {
    std::printf("; target at most %.2fx: %s", kTarget, *most <= kTarget ? "met" : "NOT met");
  }
  std::printf("\n");
}

struct Movie {
  std::string description;
  std::string name;               // in the record
  std::vector<std::string> make;  // the movie maker's options; none for a given file
  std::vector<std::string> length;
  std::string given;
};

constexpr int kCutFrames = 2;

// Puts the movie, or its first frames alone, into folder as the player's
// file; false when it cannot be made.
bool PutMovie(const Movie& movie, bool cut, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "orvanefi.dat";
  std::filesystem::remove(file);
  if (!movie.given.empty()) {
    std::filesystem::copy_file(movie.given, file);
    return true;
  }
  std::vector<std::string> words = {MOVIEMAKER_BINARY, "--out", file.string()};
  words.insert(words.end(), movie.make.begin(), movie.make.end());
  std::vector<std::string> length = movie.length;
  if (cut) {
    length = {"--frames", std::to_string(kCutFrames)};
  }
  words.insert(words.end(), length.begin(), length.end());
  if (!Measure(words, folder, {}, (folder / "make.log").string()).ok) {
    std::fprintf(stderr, "stream_bench: the movie maker failed; see %s\n",
                 (folder / "make.log").c_str());
    return false;
  }
  return true;
}

const std::vector<std::string> kUnpaced = {"WINLAYER_VIDEO=headless", "WINLAYER_CLOCK=virtual",
                                           "WINLAYER_AUDIO=null"};

Program Player(const char* label, bool pinned, const std::filesystem::path& folder, int frames) {
  return {label, {ORVANEFI_BINARY}, kUnpaced, pinned, folder, frames};
}

Program Ffmpeg(const char* label, const std::filesystem::path& folder, int frames) {
  return {label,
          {"ffmpeg", "-nostdin", "-hide_banner", "-threads", "1", "-filter_threads", "1", "-i",
           "orvanefi.dat", "-an", "-vf", "format=bgra", "-f", "null", "-"},
          {},
          true,
          folder,
          frames};
}

// The frames the player shows of the movie in folder, from a traced run.
int CountFrames(const std::filesystem::path& folder, Placement& placement) {
  std::vector<std::string> traced = kUnpaced;
  traced.push_back("WINLAYER_TRACE=" + (folder / "trace.txt").string());
  placement.place(true);
  Measure({ORVANEFI_BINARY}, folder, traced, (folder / "run.log").string());
  placement.place(false);
  return FramesShown((folder / "trace.txt").string());
}

// One run of each, not timed.
void WarmUp(const std::vector<Program>& programs, Placement& placement) {
  for (const Program& program : programs) {
    placement.place(program.pinned);
    Measure(program.words, program.folder, program.environment,
            (program.folder / "run.log").string());
  }
  placement.place(false);
}

// The programs of a movie, in the order of a round.
enum Which { kPlayer, kFfmpeg, kFree, kPlayerStart, kFfmpegStart };

// The median over all rounds of one program's CPU less another's in the
// same round.
double MedianDifference(const Turns& more, const Turns& less) {
  std::vector<double> differences;
  for (std::size_t turn = 0; turn < more.size(); ++turn) {
    for (std::size_t round = 0; round < more[turn].size(); ++round) {
      differences.push_back(more[turn][round].cpu() - less[turn][round].cpu());
    }
  }
  return Median(differences);
}

// What start-up costs, from the movie's first frames alone, and what each
// further frame costs: the whole-process ratio hides that FFmpeg starts up
// slower than the player. The whole movie and its first frames run in the
// same rounds, so each difference is taken at one speed of the machine.
void PrintPerFrame(const std::vector<Program>& programs, const std::vector<Turns>& measured) {
  int cutFrames = programs[kPlayerStart].frames;
  double playerStart = MedianCpu(AllRuns(measured[kPlayerStart]));
  double ffmpegStart = MedianCpu(AllRuns(measured[kFfmpegStart]));
  double further = programs[kPlayer].frames - cutFrames;
  double playerFrame = MedianDifference(measured[kPlayer], measured[kPlayerStart]) / further;
  double ffmpegFrame = MedianDifference(measured[kFfmpeg], measured[kFfmpegStart]) / further;
  std::printf(
      "  start-up (its first %d frames alone): player %.1f ms, ffmpeg %.1f ms; each frame "
      "further: player %.3f ms, ffmpeg %.3f ms, %.3fx\n",
      cutFrames, playerStart * 1e3, ffmpegStart * 1e3, playerFrame * 1e3, ffmpegFrame * 1e3,
      playerFrame / ffmpegFrame);
}

// Measures one movie in folders of its own; false when it cannot be made or
// played.
bool Bench(const Movie& movie, const Options& options, Placement& placement) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("stream-bench-" + std::to_string(getpid()));
  std::filesystem::path cutFolder = folder / "cut";
  bool cut = movie.given.empty();
  if (!PutMovie(movie, false, folder) || (cut && !PutMovie(movie, true, cutFolder))) {
    return false;
  }
  int frames = CountFrames(folder, placement);
  int cutFrames = cut ? CountFrames(cutFolder, placement) : 0;
  if (frames <= kCutFrames || (cut && cutFrames == 0)) {
    std::fprintf(stderr, "stream_bench: the player showed %d frames of %s\n", frames,
                 movie.description.c_str());
    std::filesystem::remove_all(folder);
    return false;
  }
  std::vector<Program> programs = {
      Player("player, headless, virtual clock, on one core", true, folder, frames),
      Ffmpeg("ffmpeg -threads 1 -filter_threads 1 -an -vf format=bgra", folder, frames),
      Player("player, its threads free over the machine", false, folder, frames),
  };
  if (cut) {
    programs.push_back(
        Player("player on one core, the movie's first frames alone", true, cutFolder, cutFrames));
    programs.push_back(Ffmpeg("ffmpeg, the movie's first frames alone", cutFolder, cutFrames));
  }
  WarmUp(programs, placement);

  std::string loadBefore = LoadAverage();
  std::vector<Turns> measured = MeasureByTurns(programs, options, movie.name, placement);
  std::filesystem::remove_all(folder);

  std::printf("\n%s, %d frames\n", movie.description.c_str(), frames);
  std::printf(
      "  %d turns of %d runs each, by turns; pinned runs on CPU %d; load average %s "
      "before, %s after\n",
      options.turns, options.repeats, options.core, loadBefore.c_str(), LoadAverage().c_str());
  PrintHeading();
  for (std::size_t which = 0; which < programs.size(); ++which) {
    PrintRow(programs[which], measured[which]);
  }
  PrintRatios("player on one core", measured[kPlayer], measured[kFfmpeg], true);
  PrintRatios("player free", measured[kFree], measured[kFfmpeg], false);
  if (cut) {
    PrintPerFrame(programs, measured);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.core = Placement::LastCore();
  std::string given;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) {
      options.turns = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--repeats" && i + 1 < argc) {
      options.repeats = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--core" && i + 1 < argc) {
      options.core = std::atoi(argv[++i]);
    } else if (option == "--movie" && i + 1 < argc) {
      given = std::filesystem::absolute(argv[++i]).string();
    } else if (option == "--record" && i + 1 < argc) {
      record = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: stream_bench [--runs N] [--repeats K] [--core C] [--movie FILE] "
                   "[--record FILE]\n");
      return 2;
    }
  }
  Placement placement(options.core);
  if (!placement.place(true)) {
    std::fprintf(stderr, "stream_bench: cannot run on CPU %d\n", options.core);
    return 2;
  }
  placement.place(false);

  std::unique_ptr<FILE, int (*)(FILE*)> recordFile(nullptr, std::fclose);
  if (!record.empty()) {
    recordFile.reset(std::fopen(record.c_str(), "w"));
    if (recordFile == nullptr) {
      std::fprintf(stderr, "stream_bench: cannot write %s\n", record.c_str());
      return 2;
    }
    options.record = recordFile.get();
    std::fprintf(options.record,
                 "movie\tturn\tround\tprogram\tcpu\tuser\tsystem\twall\tfaults\tswitches\n");
  }

  std::vector<Movie> movies;
  if (!given.empty()) {
    movies.push_back({given, given, {}, {}, given});
  } else {
    movies.push_back({"the demo intro, 640 x 480 H.264 with AAC sound in MP4",
                      "h264",
                      {"--demo", "--video", "h264", "--audio", "aac", "--format", "mp4"},
                      {},
                      ""});
    movies.push_back(
        {"a 10 s test pattern, 320 x 240 MPEG-4 video with PCM sound in AVI",
         "mpeg4",
         {"--size", "320x240", "--video", "mpeg4", "--audio", "pcm", "--format", "avi"},
         {"--seconds", "10"},
         ""});
  }
  std::printf(
      "the player unpaced beside ffmpeg decoding and converting alone; target: the "
      "player on one core at most %.2fx ffmpeg's CPU in every turn\n",
      kTarget);
  bool ok = true;
  for (const Movie& movie : movies) {
    ok = Bench(movie, options, placement) && ok;
  }
  return ok ? 0 : 1;
}
