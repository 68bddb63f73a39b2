#include "movie_maker.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ToolRun RunMovieMaker(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {MOVIEMAKER_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  ToolRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    run.output = "no pipe to the movie maker";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    run.output = std::string("cannot start ") + MOVIEMAKER_BINARY;
    return run;
  }

  char buffer[4096];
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
