// Encodes a programme into a movie file with FFmpeg's libraries.
#pragma once

#include "encoding.h"
#include "options.h"
#include "programme.h"

// Writes the movie to options.out, replacing the file only once the movie
// is complete; throws MovieError.
void WriteMovie(const Options& options, Programme& programme);
