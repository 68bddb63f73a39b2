// The movie an intro is made of: its container, the picture and the sound
// it has, and their decoders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoding.h"

inline constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

class MovieSource {
 public:
  // Opens the movie; throws MovieError when it cannot be read, is no movie,
  // has no video or none this FFmpeg decodes. Sound it cannot decode is left
  // out, and soundLeftOut() says why.
  explicit MovieSource(const std::string& path);

  AVFormatContext* container() { return container_.get(); }
  AVStream* stream(int index) const { return container_->streams[index]; }
  int videoIndex() const { return video_; }
  int audioIndex() const { return audio_; }  // -1: no sound
  AVCodecContext* videoDecoder() { return videoDecoder_.get(); }
  AVCodecContext* audioDecoder() { return audioDecoder_.get(); }
  const std::string& soundLeftOut() const { return soundLeftOut_; }

  // Length in microseconds, 0 when the container does not say.
  std::int64_t length() const;
  // Where the intro's time 0 is, in microseconds of the movie.
  std::int64_t origin() const;
  // The movie's frame rate as its container tells it, 25 when it does not.
  AVRational frameRate() const;
  // Quarter turns clockwise the picture is to be shown turned by, as phones
  // record it.
  int quarterTurns() const;
  // Whether the container says the picture is interlaced (its decoder
  // says so of each frame too).
  bool interlaced() const;

  // Reads on from a key frame at or before `microseconds` from the origin,
  // where the container can seek; else from where it is.
  void seek(std::int64_t microseconds);

 private:
  struct InputCloser {
    void operator()(AVFormatContext* p) { avformat_close_input(&p); }
  };

  void checkRead(int result) const;
  int findPicture() const;
  bool isCover(int index) const;
  Owned<AVCodecContext> openDecoder(int index, bool threaded) const;
  std::int64_t firstPictureTime();

  std::string path_;
  std::unique_ptr<AVFormatContext, InputCloser> container_;
  int video_ = -1;
  int audio_ = -1;
  Owned<AVCodecContext> videoDecoder_;
  Owned<AVCodecContext> audioDecoder_;
  std::string soundLeftOut_;
};
