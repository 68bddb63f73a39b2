// FFmpeg's own reading of a movie, through its command-line tools: what the
// layer's output is held against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movie_maker.h"

// The sound of the movie's first sound stream as FFmpeg decodes it,
// resampled to rate, in stereo mixed to one channel.
std::vector<float> FfmpegSound(const std::string& movie, int rate);

// The same, laid on the movie's timeline by its time stamps as FFmpeg's
// resampler lays it (a gap in the stamps is silence), from time 0.
std::vector<float> FfmpegStampedSound(const std::string& movie, int rate);

// Interleaved stereo samples mixed to one channel, both halves alike.
std::vector<float> MixedToMono(const std::vector<float>& stereo);

// The first picture as FFmpeg converts it to BGRA: width x height pixels,
// four bytes each.
std::vector<std::uint8_t> FfmpegFirstPicture(const std::string& movie);

// How many pictures FFmpeg decodes from the movie's video.
int FfmpegPictureCount(const std::string& movie);

// Where the video's packets lie in the file, in file order.
struct PacketPlace {
  std::int64_t position;
  int size;
};
std::vector<PacketPlace> FfmpegVideoPackets(const std::string& movie);

// Runs FFmpeg quietly, writing over its output: arguments as on its
// command line after those two settings.
ToolRun RunFfmpeg(const std::vector<std::string>& arguments);

// Makes path (its extension names the container) a 160 x 120 movie of
// seconds at 25 frames a second: a white frame and a 50-ms beep at the
// start of every period seconds, black and silent between, in MPEG-4 Part
// 2 and PCM (neither delays its start). The tool's output on failure, else
// "".
std::string MakeFlashMovie(const std::string& path, int seconds, int period = 1);
