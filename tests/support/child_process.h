// A program a test starts: its command, environment, working directory and
// where its output goes, then reading that output and waiting for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ChildSetup {
  // The program first: a path, or a name looked up in PATH.
  std::vector<std::string> command = {};
  // "" runs it in this process's working directory.
  std::string directory = {};
  // "NAME=value" each, over the environment it inherits.
  std::vector<std::string> environment = {};
  // Inherited variables whose names begin with one of these are left out.
  std::vector<std::string> withoutInherited = {};
  // Which of its standard output and standard error go to the pipe that
  // line() and output() read; the other keeps this process's.
  bool pipeOutput = false;
  bool pipeErrors = false;
  // Its standard error into this file instead (created or emptied).
  std::string errorFile = {};
};

// How a child ended.
struct ChildEnd {
  // Nothing when it did not exit by itself: a signal ended it, or it was
  // killed at the timeout.
  std::optional<int> exitCode;
  int signal = 0;
  bool timedOut = false;
  long peakKilobytes = 0;

  // As a shell gives it: the exit code, or 128 plus the signal's number.
  int status() const { return exitCode ? *exitCode : 128 + signal; }
};

// Started on construction; one still running when this goes is killed and
// waited for, so that no test leaves a process behind.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildSetup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Empty when it started; else why not.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  bool running();

  // The next line it writes to the pipe, without its newline; nothing when
  // it ends or writes none in time.
  std::optional<std::string> line(std::chrono::milliseconds timeout);
  // What it writes to the pipe until it closes it (ends, most often).
  std::string output();

  void signal(int number);
  // Waits for its end; past the timeout it is killed.
  ChildEnd wait(std::chrono::milliseconds timeout = std::chrono::hours(1));

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string buffered_;
  std::string error_;
  std::optional<ChildEnd> end_;
};

// Runs a program to its end with its standard output and standard error on
// one pipe; the ending and what it wrote.
struct ChildRun {
  ChildEnd end;
  std::string output;
};
ChildRun RunChild(ChildSetup setup);

}  // namespace support
