/*
 * Starts the player binary as a child process with an environment built for it, waits for it under
 * a deadline, and reports its exit code, peak memory and running time. A failed start, a timeout
 * or an end by signal is recorded as a test failure and returns early, leaving the exit code
 * empty. A trace file is read back through the same parser as the captured trace, so both give the
 * same list of calls.
 */
#include "player_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace {

// The player's environment: ours without any WINLAYER_ setting, then the
// headless devices and the run's own settings.
std::vector<std::string> PlayerEnvironment(const std::map<std::string, std::string>& settings) {
  // A later assignment to the same name wins, so a run's own settings can replace even the three
  // device defaults.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (text.rfind("WINLAYER_", 0) != 0 && equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  variables["WINLAYER_VIDEO"] = "headless";
  variables["WINLAYER_AUDIO"] = "null";
  variables["WINLAYER_CLOCK"] = "virtual";
  for (const auto& [name, value] : settings) {
    variables[name] = value;
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) {
    environment.push_back(name + "=" + value);
  }
  return environment;
}

}  // namespace

PlayerRun RunPlayer(const std::map<std::string, std::string>& settings,
                    std::chrono::seconds timeout) {
  std::vector<std::string> environment = PlayerEnvironment(settings);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must stay unchanged until the spawn
  // has copied them.
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = ORVANEFI_BINARY;
  char* argv[] = {program.data(), nullptr};
  PlayerRun run;
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  int status = 0;
  rusage usage{};
  // WNOHANG makes wait4 return 0 while the child still runs; the call that reaps it fills in
  // status and usage.
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > start + timeout) {
      kill(child, SIGKILL);
      // A blocking wait after the kill reaps the child, so no zombie stays behind.
      wait4(child, &status, 0, &usage);
      ADD_FAILURE() << "the player did not end within " << timeout.count() << " s";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.peakKilobytes = usage.ru_maxrss;
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the player did not exit normally (status " << status << ")";
    return run;
  }
  run.exitCode = WEXITSTATUS(status);
  return run;
}

std::vector<TracedLine> ReadTrace(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return ParseTrace(lines);
}
