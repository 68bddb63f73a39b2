// Reads a movie back with libavformat and libavcodec, to check what the
// movie maker wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct StreamFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  AVRational frameRate{0, 1};
  int sampleRate = 0;
  int channels = 0;
  // When the stream starts, in its time base.
  std::int64_t start = 0;
};

// A decoded picture in 0x00RRGGBB and its presentation time from the start
// of its stream, in the stream's time base, if the container gives one.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  bool timed = false;
  std::int64_t time = 0;
  AVRational timeBase{0, 1};

  std::uint32_t pixel(int x, int y) const { return pixels[y * width + x]; }
};

class MovieReader {
 public:
  // Opens `path`, its container probed; check error() before anything else.
  explicit MovieReader(const std::string& path);
  ~MovieReader();

  const std::string& error() const { return error_; }
  std::string formatName() const;
  double durationSeconds() const;
  bool hasVideo() const { return videoIndex_ >= 0; }
  bool hasAudio() const { return audioIndex_ >= 0; }
  StreamFacts video() const;
  StreamFacts audio() const;

  // Decodes every frame in order of presentation; returns how many there were
  // (-1 on a decoding error).
  int decodeVideo(const std::function<void(const DecodedFrame&)>& onFrame);
  // The whole sound, its channels averaged, at the stream's rate.
  std::vector<float> decodeAudio();

 private:
  AVFormatContext* container_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  std::string error_;
};
