// A command's processor time and peak memory, as the kernel accounts them,
// to the microsecond: the benchmark's figures are tens of milliseconds, and
// a time rounded to hundredths of a second would move a ratio by a tenth.
//
//   cpu_use FILE COMMAND [ARGUMENT...]
//
// Runs the command and writes "USER SYS MAXRSS" to FILE: seconds of user
// and system time of the command (and whatever it waited for), and its peak
// resident memory in KiB. Exits with the command's status (128 + the signal
// that ended it); 127 when it cannot be started, 1 when FILE cannot be
// written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cpu_use FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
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
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("cpu_use: wait4");
      return 1;
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "%.6f %.6f %ld\n", Seconds(usage.ru_utime), Seconds(usage.ru_stime),
               usage.ru_maxrss);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return StatusOf(status);
}
