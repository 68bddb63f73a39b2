/*
 * Spawns a child process, reads its output through a pipe and collects its exit status and peak
 * memory. The constructor builds the arguments, environment and file actions, then either holds
 * the child's pid or leaves an error text. Both running() and wait() may reap the child; the
 * ending is kept in end_, so later calls answer from it instead of waiting on the pid again.
 * line() and output() share one buffer of bytes read but not yet returned.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace support {

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Settings are matched by whole name, prefixes only at its start: with the prefix "WINLAYER_", an
// inherited WINLAYER_VIDEO=x is dropped.
bool Replaced(const ChildSetup& setup, const std::string& entry) {
  const std::string name = NameOf(entry);
  for (const std::string& setting : setup.environment) {
    if (NameOf(setting) == name) {
      return true;
    }
  }
  for (const std::string& prefix : setup.withoutInherited) {
    if (name.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> EnvironmentOf(const ChildSetup& setup) {
  std::vector<std::string> variables = setup.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Replaced(setup, *entry)) {
      variables.emplace_back(*entry);
    }
  }
  return variables;
}

// The pointers lead into the strings themselves, so the words must outlive the spawn call and stay
// unchanged; the null ends the list.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

ChildEnd EndOf(int status, const rusage& usage) {
  ChildEnd end;
  if (WIFEXITED(status)) {
    end.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  end.peakKilobytes = usage.ru_maxrss;
  return end;
}

}  // namespace

ChildProcess::ChildProcess(const ChildSetup& setup) {
  if (setup.command.empty()) {
    error_ = "no command";
    return;
  }
  std::vector<std::string> words = setup.command;
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> variables = EnvironmentOf(setup);
  std::vector<char*> envp = Pointers(variables);

  int ends[2] = {-1, -1};
  const bool piped = setup.pipeOutput || setup.pipeErrors;
  // Close-on-exec keeps both original ends out of the child; the copies made by dup2 below stay
  // open there.
  if (piped && pipe2(ends, O_CLOEXEC) != 0) {
    error_ = "no pipe to " + setup.command[0];
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.pipeOutput) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  }
  if (setup.pipeErrors) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  }
  // The actions run in the order added: the file overrides a pipe on standard error, and a
  // relative file name is resolved before the directory changes.
  if (!setup.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!setup.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
  }
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    // While this end stayed open here, reading would never reach end of file.
    close(ends[1]);
    pipe_ = ends[0];
  }
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start " + setup.command[0];
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    wait(std::chrono::milliseconds(0));
  }
  if (pipe_ >= 0) {
    close(pipe_);
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0 || end_) {
    return false;
  }
  int status = 0;
  rusage usage{};
  // With WNOHANG the call returns 0 while the child lives; getting the pid back means it has been
  // reaped, which happens only once.
  if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
    end_ = EndOf(status, usage);
    return false;
  }
  return true;
}

std::optional<std::string> ChildProcess::line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string text = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return text;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_, POLLIN, 0};
    char bytes[256];
    const ssize_t size = pipe_ >= 0 && left.count() > 0 && poll(&ready, 1, int(left.count())) > 0
                             ? read(pipe_, bytes, sizeof(bytes))
                             : 0;
    // A timeout, end of file and a read error all land here; an unfinished line stays buffered for
    // a later call.
    if (size <= 0) {
      return std::nullopt;
    }
    buffered_.append(bytes, static_cast<std::size_t>(size));
  }
}

std::string ChildProcess::output() {
  std::string text = std::move(buffered_);
  buffered_.clear();
  char bytes[4096];
  for (ssize_t got; pipe_ >= 0 && (got = read(pipe_, bytes, sizeof(bytes))) > 0;) {
    text.append(bytes, static_cast<std::size_t>(got));
  }
  return text;
}

void ChildProcess::signal(int number) {
  // A reaped pid may be reused by another process, so only a child still running is signalled.
  if (running()) {
    kill(pid_, number);
  }
}

ChildEnd ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      int status = 0;
      rusage usage{};
      // Blocks until the killed child is reaped. One that exited just before the kill keeps its
      // exit code, with timedOut set as well.
      wait4(pid_, &status, 0, &usage);
      end_ = EndOf(status, usage);
      end_->timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return end_.value_or(ChildEnd{});
}

ChildRun RunChild(ChildSetup setup) {
  setup.pipeOutput = true;
  setup.pipeErrors = true;
  ChildProcess child(setup);
  ChildRun run;
  if (!child.error().empty()) {
    run.output = child.error();
    return run;
  }
  // Reading comes before waiting because a child blocks on writing once the pipe is full.
  run.output = child.output();
  run.end = child.wait();
  return run;
}

}  // namespace support
