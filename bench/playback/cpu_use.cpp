// A command's processor time and peak memory, as the kernel accounts them,
// to the microsecond: the benchmark's figures are tens of milliseconds, and
// a time rounded to hundredths of a second would move a ratio by a tenth.
//
//   cpu_use [--window FROM TO] FILE COMMAND [ARGUMENT...]
//
// Runs the command and writes "USER SYS MAXRSS WAKES SECONDS STEADY" to
// FILE: seconds of user and system time of the command (and whatever it
// waited for), its peak resident memory in KiB, how often its threads went
// to sleep and were woken again (voluntary context switches, each a
// wakeup), the seconds it ran, and its wakeups a second from FROM to TO
// seconds after its start, read from /proc, when a window was given and
// the command ran past it (else "-"): what it costs once under way. Exits with the command's status
// (128 + the signal that ended it); 127 when it cannot be started, 1 when FILE cannot be written.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <cstring>

namespace {

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

using Clock = std::chrono::steady_clock;

// The voluntary context switches of the process's threads so far; nothing
// once it has ended.
std::optional<long> Switches(pid_t process) {
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) {
    return std::nullopt;
  }
  long switches = 0;
  bool any = false;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      const std::string key = "voluntary_ctxt_switches:";
      if (line.rfind(key, 0) == 0) {
        switches += std::atol(line.c_str() + key.size());
        any = true;
      }
    }
  }
  closedir(folder);
  return any ? std::optional<long>(switches) : std::nullopt;
}

// The wakeups a second of the process over [from, to] after start, beside
// the wait for its end; "-" when it did not run that long.
class SteadyWakes {
 public:
  SteadyWakes(pid_t process, Clock::time_point start, double from, double to)
      : thread_([=, this] { sample(process, start, from, to); }) {}
  ~SteadyWakes() { finish(); }
  SteadyWakes(const SteadyWakes&) = delete;
  SteadyWakes& operator=(const SteadyWakes&) = delete;

  // Once the process has ended.
  const char* finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
    return text_;
  }

 private:
  void sample(pid_t process, Clock::time_point start, double from, double to) {
    std::unique_lock lock(mutex_);
    auto at = [&](double seconds) {
      return start +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    if (changed_.wait_until(lock, at(from), [&] { return ended_; })) {
      return;
    }
    std::optional<long> first = Switches(process);
    if (changed_.wait_until(lock, at(to), [&] { return ended_; })) {
      return;
    }
    std::optional<long> last = Switches(process);
    if (first && last && *last >= *first) {
      std::snprintf(text_, sizeof(text_), "%.1f",
                    static_cast<double>(*last - *first) / (to - from));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;  // guarded by mutex_
  // Written by the sampler, read once it has been joined.
  char text_[32] = "-";
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  double from = 0;
  double to = 0;
  if (argc > 3 && std::string(argv[1]) == "--window") {
    from = std::atof(argv[2]);
    to = std::atof(argv[3]);
    argv += 3;
    argc -= 3;
  }
  if (argc < 3 || to < from) {
    std::fprintf(stderr, "usage: cpu_use [--window FROM TO] FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const auto start = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("cpu_use: fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "cpu_use: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  std::optional<SteadyWakes> steady;
  if (to > from) {
    steady.emplace(child, start, from, to);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("cpu_use: wait4");
      return 1;
    }
  }
  const std::chrono::duration<double> ran = Clock::now() - start;
  const char* steadyWakes = steady ? steady->finish() : "-";
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "%.6f %.6f %ld %ld %.6f %s\n", Seconds(usage.ru_utime), Seconds(usage.ru_stime),
               usage.ru_maxrss, usage.ru_nvcsw, ran.count(), steadyWakes);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return StatusOf(status);
}
