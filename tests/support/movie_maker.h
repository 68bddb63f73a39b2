// Runs the movie maker from a test, to make the test movies it reads.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;
  // Standard output and standard error, together.
  std::string output;
};

ToolRun RunMovieMaker(const std::vector<std::string>& arguments);

// Makes the test movie `path` (the options as on the command line, --out
// aside); on failure returns false with the tool's output in *error.
bool MakeMovie(const std::string& path, const std::vector<std::string>& options,
               std::string* error = nullptr);
