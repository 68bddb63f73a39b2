// A movie file opened with FFmpeg by its content, whatever its name, with
// decoders for its video and, when wanted and present, its sound. After
// opening, one thread reads it and each decoder has a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "clock/time_source.h"
#include "error.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace winlayer::media {

// The two streams the layer plays.
enum class Track { Video = 0, Sound = 1 };

// One stream's decoder, fed the stream's packets by one thread.
class StreamDecoder {
 public:
  StreamDecoder(AVCodecContext* context, const AVStream* stream, clock::Ticks origin,
                clock::Ticks frameInterval);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Passes a packet on, or the end of the stream (null): the decoder then
  // gives up what it still holds.
  void send(const AVPacket* packet);
  // The next decoded picture or piece of sound with its stream time (0 is
  // the first picture); false when the decoder needs more.
  bool receive(AVFrame* frame, clock::Ticks& time);
  // Forgets what the decoder holds; what comes next follows on from time.
  void restart(clock::Ticks time);
  // Whether the last frame was decoded from damaged data (a packet cut
  // short, a decoding error).
  bool damaged() const { return damaged_; }

  AVCodecContext* context() const { return context_; }

 private:
  AVCodecContext* context_;
  const AVStream* stream_;
  const clock::Ticks origin_;
  const clock::Ticks frameInterval_;  // zero for sound: its frames say how long they last
  clock::Ticks last_ = 0;
  bool damagedSent_ = false;
  bool damaged_ = false;
};

class MovieFile {
 public:
  // Null, with failure filled in, when the file is missing, unreadable, not
  // a regular file, not a movie FFmpeg knows, has no video it can decode,
  // or claims a picture or sound beyond the bounds.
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

  // Reads the next packet of the video or the sound, in file order, with
  // the stream time it lasts; false at the end of the file or of what can
  // be read of it. One thread reads.
  bool read(AVPacket* packet, Track& track, clock::Ticks& length);
  // Moves the reading to a key frame at or before time (at the first one
  // for a time before it); false when the container cannot seek. The
  // decoders are restarted by their own threads.
  bool seek(clock::Ticks time);

  StreamDecoder& video() { return *video_; }
  // Null for a movie played silent.
  StreamDecoder* sound() { return sound_.get(); }

 private:
  MovieFile() = default;
  bool openDecoders(bool withSound, OpenFailure& failure);

  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  std::unique_ptr<StreamDecoder> video_;
  std::unique_ptr<StreamDecoder> sound_;
  int videoIndex_ = -1;
  int soundIndex_ = -1;
  clock::Ticks origin_ = 0;  // the first picture's time in the container
  clock::Ticks frameInterval_ = 0;
  // The last decoding time stamp read of each stream, for packets that do
  // not say how long they last.
  std::int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};
};

}  // namespace winlayer::media
