// The player on the layer's stream, unpaced on the virtual clock with the
// headless device, beside FFmpeg doing the same decoding and conversion to
// 32 bits alone, on one thread (`ffmpeg -threads 1 -filter_threads 1 -i FILE
// -an -vf format=bgra -f null -`), in the same run: whole-process CPU
// seconds, frames per second, ratios.
//
//   stream_bench [--runs N] [--movie FILE]
//
// The two run by turns, so that a change in the machine's load between
// runs falls on both alike; the ratio printed is the median of each turn's
// own, with the least and the most of them. FFmpeg is held to one thread
// for its filters as well as for its decoder: by default its conversion
// runs on a pool of threads as large as the machine, whose cost comes and
// goes with the machine's load (a third of its CPU time on a busy machine
// here, less on an idle one), and the ratio with it.
//
// Without --movie, the movie maker's demo intro as 640 x 480 H.264 with AAC
// sound in MP4 is made in a temporary folder.
#include <fcntl.h>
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
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  bool ok = false;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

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
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

struct Figures {
  double cpu;
  double wall;
};

struct Measured {
  Figures player;
  Figures ffmpeg;
  double ratio;  // the player's CPU over FFmpeg's, median of the turns
  double leastRatio;
  double mostRatio;
};

// Runs the player and FFmpeg by turns; exits when either fails.
Measured MeasureByTurns(int runs, const std::vector<std::string>& player,
                        const std::vector<std::string>& ffmpeg, const std::filesystem::path& folder,
                        const std::vector<std::string>& environment) {
  std::vector<double> cpu[2];
  std::vector<double> wall[2];
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    Run runs[2] = {Measure(player, folder, environment, (folder / "run.log").string()),
                   Measure(ffmpeg, folder, {}, (folder / "run.log").string())};
    for (int which = 0; which < 2; ++which) {
      if (!runs[which].ok) {
        std::fprintf(stderr, "stream_bench: %s failed; see %s\n",
                     which == 0 ? "the player" : "ffmpeg", (folder / "run.log").c_str());
        std::exit(1);
      }
      cpu[which].push_back(runs[which].cpuSeconds);
      wall[which].push_back(runs[which].wallSeconds);
    }
    ratios.push_back(runs[0].cpuSeconds / runs[1].cpuSeconds);
  }
  auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  return {{Median(cpu[0]), Median(wall[0])},
          {Median(cpu[1]), Median(wall[1])},
          Median(ratios),
          *least,
          *most};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string movie;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--movie" && i + 1 < argc) {
      movie = std::filesystem::absolute(argv[++i]).string();
    } else {
      std::fprintf(stderr, "usage: stream_bench [--runs N] [--movie FILE]\n");
      return 2;
    }
  }

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("stream-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "orvanefi.dat";
  if (movie.empty()) {
    Run made = Measure({MOVIEMAKER_BINARY, "--demo", "--video", "h264", "--audio", "aac",
                        "--format", "mp4", "--out", file.string()},
                       folder, {}, (folder / "make.log").string());
    if (!made.ok) {
      std::fprintf(stderr, "stream_bench: the movie maker failed; see %s\n",
                   (folder / "make.log").c_str());
      return 1;
    }
    movie = "the demo intro, 640 x 480 H.264 with AAC sound in MP4";
  } else {
    std::filesystem::copy_file(movie, file);
  }

  const std::vector<std::string> unpaced = {"WINLAYER_VIDEO=headless", "WINLAYER_CLOCK=virtual",
                                            "WINLAYER_AUDIO=null"};
  // One traced run, not timed, to count the frames the player shows.
  std::vector<std::string> traced = unpaced;
  traced.push_back("WINLAYER_TRACE=" + (folder / "trace.txt").string());
  Measure({ORVANEFI_BINARY}, folder, traced, (folder / "run.log").string());
  int frames = FramesShown((folder / "trace.txt").string());
  if (frames == 0) {
    std::fprintf(stderr, "stream_bench: the player showed no frame\n");
    return 1;
  }

  Measured measured =
      MeasureByTurns(runs, {ORVANEFI_BINARY},
                     {"ffmpeg", "-nostdin", "-hide_banner", "-threads", "1", "-filter_threads", "1",
                      "-i", "orvanefi.dat", "-an", "-vf", "format=bgra", "-f", "null", "-"},
                     folder, unpaced);
  std::filesystem::remove_all(folder);

  const Figures& player = measured.player;
  const Figures& ffmpeg = measured.ffmpeg;
  std::printf("movie: %s, %d frames; median of %d runs each, by turns\n", movie.c_str(), frames,
              runs);
  std::printf("%-52s %8s %8s %10s\n", "", "CPU s", "wall s", "frames/s");
  std::printf("%-52s %8.3f %8.3f %10.1f\n", "player, headless, virtual clock", player.cpu,
              player.wall, frames / player.wall);
  std::printf("%-52s %8.3f %8.3f %10.1f\n",
              "ffmpeg -threads 1 -filter_threads 1 -an -vf format=bgra", ffmpeg.cpu, ffmpeg.wall,
              frames / ffmpeg.wall);
  std::printf(
      "player / ffmpeg: CPU %.2fx (turns %.2fx to %.2fx; target at most 1.10x), "
      "frames per second %.2fx\n",
      measured.ratio, measured.leastRatio, measured.mostRatio, ffmpeg.wall / player.wall);
  return 0;
}
