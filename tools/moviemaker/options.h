// The movie maker's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

// The player's screen: the largest frame it shows, the shape it shows
// every frame in.
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

// How the intro's picture and sound are coded: smaller files or more detail.
enum class Quality { kLow, kNormal, kHigh };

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
  // A test movie's picture is to be shown turned clockwise by this many
  // degrees (0, 90, 180 or 270), as phones record it.
  int turn = 0;
  // An intro made of the movie `from` (empty: a test movie or the demo).
  std::string from;
  bool stretch = false;
  // Where in the movie the intro starts, and how long it is at most, in
  // seconds (0: to the movie's end).
  double start = 0;
  double length = 0;
  Quality quality = Quality::kNormal;
  // An existing output is replaced only when this is set, or when the user
  // says so on a terminal.
  bool overwrite = false;
  // What the command line set, where an intro otherwise follows its movie.
  bool sizeGiven = false;
  bool rateGiven = false;
  bool audioRateGiven = false;
  // The sound's own length when it differs from the picture's, in seconds.
  double soundSeconds = 0;
  // How far behind the picture the sound is laid in the file, in seconds;
  // ahead of it when negative.
  double soundLag = 0;
  // For colour patches: the matrix ("bt601", "bt709") and range ("limited",
  // "full") the picture is converted with, tagged with and coded
  // losslessly in; empty for the frame numbers.
  std::string matrix;
  std::string range;
};

// What the command line asks for, or why it cannot be done.
struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
  bool help = false;
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// The usage text, for the tool called `name`.
std::string Usage(const std::string& name);
