// The movie maker's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct Options {
  std::string out;
  int width = 320;
  int height = 240;
  AVRational rate{25, 1};
  int frames = 50;
  std::string video = "mjpeg";
  std::string audio = "pcm";
  int audioRate = 44100;
  int channels = 2;
  std::string format = "avi";
  bool demo = false;
};

// What the command line asks for, or why it cannot be done.
struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
  bool help = false;
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

extern const char kUsage[];
