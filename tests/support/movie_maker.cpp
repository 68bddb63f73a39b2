/*
 * Each helper adds its own arguments and hands on to the next, MakeMovie to RunMovieMaker to
 * RunProgram, which waits for the child and reduces its end to one exit code and its output.
 */
#include "movie_maker.h"

#include "child_process.h"

ToolRun RunProgram(const std::vector<std::string>& command, const std::string& directory,
                   const std::vector<std::string>& environment) {
  support::ChildSetup setup;
  setup.command = command;
  setup.directory = directory;
  setup.environment = environment;
  const support::ChildRun child = support::RunChild(setup);
  ToolRun run;
  run.output = child.output;
  // With neither an exit code nor a signal, run.exitCode keeps its initial -1, which MakeMovie
  // counts as a failure.
  if (child.end.exitCode || child.end.signal != 0) {
    // A signal shows as 128 + its number, as in a shell.
    run.exitCode = child.end.status();
  }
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
  // The caller's string is left untouched on success, and a null error just drops the output.
  if (run.exitCode != 0 && error) {
    *error = run.output;
  }
  return run.exitCode == 0;
}
