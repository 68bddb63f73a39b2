/*
 * Runs child programs for the tests and collects what they print and how they end. RunProgram does
 * the work: it builds the argument and environment arrays, spawns the child with both output
 * streams on one pipe, reads that to its end and then reaps the child. MakeMovie goes through
 * RunMovieMaker, which goes through RunProgram, and reduces the exit code to success or failure.
 */
#include "movie_maker.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers lead into the strings of `words`, which must outlive them and stay unchanged in
// size. The closing null ends the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Whether `settings` ("NAME=value" each) set the name `entry` sets.
bool SetIn(const std::vector<std::string>& settings, const std::string& entry) {
  // Keeps the "=", so that a setting "PATHS=x" does not count as setting PATH.
  const std::string name = entry.substr(0, entry.find('=') + 1);
  for (const std::string& setting : settings) {
    if (setting.rfind(name, 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

ToolRun RunProgram(const std::vector<std::string>& command, const std::string& directory,
                   const std::vector<std::string>& environment) {
  std::vector<std::string> words = command;
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> variables = environment;
  // Inherited variables are added only where the caller sets none of that name, so the caller's
  // value wins without duplicates.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!SetIn(environment, *entry)) {
      variables.emplace_back(*entry);
    }
  }
  std::vector<char*> envp = Pointers(variables);

  ToolRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    run.output = "no pipe to " + command[0];
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  if (!directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds this end open, the read loop below would never see the end of the
  // output.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    run.output = "cannot start " + command[0];
    return run;
  }

  char buffer[4096];
  // Reading comes before waitpid: a child that fills the pipe blocks until someone reads, and
  // waiting first would hang both.
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A signal shows as 128 + its number, as in a shell.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ToolRun RunMovieMaker(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {MOVIEMAKER_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command);
}

bool MakeMovie(const std::string& path, const std::vector<std::string>& options,
               std::string* error) {
  std::vector<std::string> arguments = {"--out", path};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const ToolRun run = RunMovieMaker(arguments);
  if (run.exitCode != 0 && error) {
    *error = run.output;
  }
  return run.exitCode == 0;
}
