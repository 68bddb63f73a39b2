// Makes an intro of any movie FFmpeg reads: its picture fitted to the
// player's screen, its sound kept, in a format every Windows plays.
#pragma once

#include <cstdint>
#include <string>

#include "encoding.h"
#include "options.h"
#include "picture_fit.h"

struct IntroSummary {
  std::string out;
  std::uintmax_t bytes = 0;
  double seconds = 0;
  PictureFit fit;
  AVRational rate{0, 1};
  std::string video;
  std::string audio;  // empty: no sound
  int audioRate = 0;
  int channels = 0;
  std::string format;
};

// Reads options.from and writes options.out, which is replaced only once the
// intro is complete; throws MovieError. SIGINT and SIGTERM stop it cleanly.
IntroSummary MakeIntro(const Options& options, const std::string& programName);

// The summary on one line: the file, its size, length and format.
std::string Describe(const IntroSummary& summary);
