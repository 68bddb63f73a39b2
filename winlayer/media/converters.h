// Conversion of decoded pictures to 32-bit frames (libswscale) and of
// decoded sound to the sink's format (libswresample).
#pragma once

#include <vector>

#include "frame_queue.h"

struct AVFrame;
struct SwrContext;
struct SwsContext;

namespace winlayer::media {

class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Converts the picture at its own size, in the colours its own colour
  // matrix and range say; the blit does the stretching.
  bool convert(const AVFrame* picture, Frame& frame);

 private:
  bool describeColours(const AVFrame* picture);

  SwsContext* context_ = nullptr;
};

class SoundConverter {
 public:
  SoundConverter(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~SoundConverter();
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;

  // Converts decoded sound to interleaved floats; the frames made, in
  // samples(). Zero when it cannot be converted.
  int convert(const AVFrame* sound);
  const float* samples() const { return samples_.data(); }
  // Forgets what the resampler holds back, after a seek.
  void reset();

 private:
  bool configure(const AVFrame* sound);

  const int rate_;
  const int channels_;
  SwrContext* context_ = nullptr;
  int inputRate_ = 0;
  int inputFormat_ = -1;
  int inputChannels_ = 0;
  std::vector<float> samples_;
};

}  // namespace winlayer::media
