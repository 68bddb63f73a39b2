/*
 * Runs the built player as a child under a controlled environment and reads a trace file back as
 * calls. RunPlayer merges its defaults with the run's settings, waits for the child to end and
 * records a test failure for a failed start, a timeout or a signal.
 */
#include "player_process.h"

#include <fstream>

#include "child_process.h"

PlayerRun RunPlayer(const std::map<std::string, std::string>& settings,
                    std::chrono::seconds timeout) {
  // Ours without any WINLAYER_ setting, then the headless devices and the
  // run's own settings.
  std::map<std::string, std::string> variables = {
      {"WINLAYER_VIDEO", "headless"}, {"WINLAYER_AUDIO", "null"}, {"WINLAYER_CLOCK", "virtual"}};
  // A setting overwrites the default of the same name: a WINLAYER_CLOCK given here replaces
  // "virtual".
  for (const auto& [name, value] : settings) {
    variables[name] = value;
  }
  support::ChildSetup setup{.command = {ORVANEFI_BINARY}, .withoutInherited = {"WINLAYER_"}};
  for (const auto& [name, value] : variables) {
    setup.environment.push_back(name + "=" + value);
  }
  PlayerRun run;
  const auto start = std::chrono::steady_clock::now();
  support::ChildProcess player(setup);
  if (!player.error().empty()) {
    ADD_FAILURE() << player.error();
    return run;
  }
  const support::ChildEnd end = player.wait(timeout);
  if (end.timedOut) {
    ADD_FAILURE() << "the player did not end within " << timeout.count() << " s";
    return run;
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.peakKilobytes = end.peakKilobytes;
  // The time and peak memory are already stored, so a run ended by a signal still reports them,
  // while a timed-out one returns only the defaults.
  if (!end.exitCode) {
    ADD_FAILURE() << "the player did not exit normally (signal " << end.signal << ")";
    return run;
  }
  run.exitCode = end.exitCode;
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
