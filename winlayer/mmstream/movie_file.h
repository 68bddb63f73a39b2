// A movie file opened with FFmpeg by its content, whatever its name, with
// decoders for its video and, when wanted and present, its sound. After
// opening, one thread at a time uses it.
#pragma once

#include <memory>
#include <string>

#include <windows.h>

#include "clock/time_source.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace winlayer::mmstream {

// Why a file could not be opened: the result for the program, the reason
// for people.
struct OpenFailure {
  HRESULT result = S_OK;
  std::string reason;
};

class MovieFile {
 public:
  // Null, with failure filled in, when the file is missing, unreadable, not
  // a movie FFmpeg knows, or has no video it can decode.
  static std::unique_ptr<MovieFile> Open(const std::string& path, bool withSound,
                                         OpenFailure& failure);
  ~MovieFile();
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;

  int width() const;
  int height() const;
  clock::Ticks frameInterval() const { return frameInterval_; }
  // Zero when the container does not say.
  clock::Ticks duration() const;

  bool hasSound() const { return sound_ != nullptr; }
  int soundRate() const;
  int soundChannels() const;

  enum class Item { Video, Sound, End };
  // Decodes on to the next picture or piece of sound, in frame, with its
  // stream time (0 is the first picture). An unreadable rest of the file
  // ends it.
  Item next(AVFrame* frame, clock::Ticks& time);
  // Whether the last picture was decoded from damaged data (a packet cut
  // short, a decoding error).
  bool pictureDamaged() const { return pictureDamaged_; }

  // Moves the reading to a key frame at or before time (at the first one
  // for a time before it) and empties the decoders; false when the
  // container cannot seek.
  bool seek(clock::Ticks time);

 private:
  MovieFile() = default;
  bool openDecoders(bool withSound, OpenFailure& failure);
  clock::Ticks timeOf(const AVFrame* frame, const AVStream* stream, clock::Ticks& last,
                      clock::Ticks step) const;

  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  int videoIndex_ = -1;
  int soundIndex_ = -1;
  clock::Ticks origin_ = 0;  // the first picture's time in the container
  clock::Ticks frameInterval_ = 0;
  clock::Ticks lastVideo_ = 0;
  clock::Ticks lastSound_ = 0;
  bool ended_ = false;
  bool damagedSent_ = false;
  bool pictureDamaged_ = false;
};

}  // namespace winlayer::mmstream
