// Encodes a programme into a movie file with FFmpeg's libraries.
#pragma once

#include <stdexcept>
#include <string>

#include "options.h"
#include "programme.h"

// Why a movie could not be made, and the exit code it ends the tool with:
// 2 for parameters the codecs or the container refuse, 1 for the rest.
class MovieError : public std::runtime_error {
 public:
  MovieError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Writes the movie to options.out, replacing the file only once the movie
// is complete; throws MovieError.
void WriteMovie(const Options& options, Programme& programme);
