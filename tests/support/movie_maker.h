// Runs the movie maker, or another program, from a test.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;
  // Standard output and standard error, together.
  std::string output;
};

// Runs `command` (the program's path first) in `directory` (empty: this
// one), with `environment` added to ours, and waits for its end.
ToolRun RunProgram(const std::vector<std::string>& command, const std::string& directory = "",
                   const std::vector<std::string>& environment = {});

ToolRun RunMovieMaker(const std::vector<std::string>& arguments);

// Makes the test movie `path` (the options as on the command line, --out
// aside); on failure returns false with the tool's output in *error.
bool MakeMovie(const std::string& path, const std::vector<std::string>& options,
               std::string* error = nullptr);
