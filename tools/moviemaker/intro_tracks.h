// The two tracks of an intro: the movie's pictures fitted into its frames,
// and the movie's sound converted, both from the intro's time 0 on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "encoding.h"
#include "picture_fit.h"

struct IntroPlan {
  PictureFit fit;
  // Quarter turns clockwise from the movie's stored pictures to the intro's.
  int quarterTurns = 0;
  VideoCoding video;
  std::optional<AudioCoding> audio;
  // Where the intro starts in the movie, from its origin, and how long it
  // is at most (0: to the movie's end), in microseconds.
  std::int64_t start = 0;
  std::int64_t limit = 0;
};

// The intro's pictures: which of the movie's frames each of the intro's
// frames shows, and their encoding. The frames are timed on one thread (all
// but encode()), drawn on others and encoded on another.
class PictureTrack {
 public:
  // `origin`: the intro's time 0 in the movie; `length`: the movie's from
  // there (0: not known); both in microseconds.
  PictureTrack(AVFormatContext* container, const IntroPlan& plan, std::int64_t origin,
               AVRational movieRate, std::int64_t length);

  // The container is written from another thread too, under `writing`.
  void shareWriting(std::mutex& writing) { track_.writing = &writing; }
  // Where the movie's frames to be shown go, in order, each for `count` of
  // the intro's frames from `first` on.
  using Show = std::function<void(const AVFrame* frame, std::int64_t first, std::int64_t count)>;
  void showTo(Show show) { show_ = std::move(show); }

  // A decoded frame, its time in `pts`, in `timeBase`.
  void take(const AVFrame* frame, AVRational timeBase);
  // The last frame for one frame of the movie's.
  void finish();
  // Encodes a drawn frame as the intro's frames `first` to first + count -
  // 1 (nullptr: the end).
  void encode(AVFormatContext* container, AVFrame* drawn, std::int64_t first, std::int64_t count);

  const AVCodecContext* encoder() const { return track_.encoder.get(); }
  bool pictured() const { return pictured_; }
  double seconds() const { return next_ * av_q2d(track_.encoder->time_base); }

 private:
  std::int64_t toFrames(std::int64_t microseconds) const;
  void showHeldUntil(std::int64_t end);

  std::int64_t origin_;
  // How long a frame of the movie shows, in microseconds.
  std::int64_t movieFrame_;
  // Encoded on the encoding thread alone; the other threads read only its
  // encoder's settings, made before any of them starts.
  Track track_;
  Show show_;
  // The rest is the timing thread's, read by others once it has ended.
  // The last frame taken, shown once an intro's frame is due after it:
  // those before the intro's start, or between two of its frames, are not
  // drawn.
  Owned<AVFrame> held_;
  std::int64_t lastFrame_;
  bool pictured_ = false;
  std::int64_t lastTime_ = AV_NOPTS_VALUE;
  std::int64_t next_ = 0;
};

// The movie's sound in the intro's coding: sound that starts after the
// picture is preceded by silence, sound before it is left out.
class SoundTrack {
 public:
  // `origin` and `length` as for the pictures; `limit`: the most it lasts,
  // in microseconds (0: all there is).
  SoundTrack(AVFormatContext* container, const AudioCoding& coding, std::int64_t origin,
             std::int64_t length, std::int64_t limit);
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  void take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase);
  void finish(AVFormatContext* container);

  // The container is written from another thread too, under `writing`.
  void shareWriting(std::mutex& writing) { track_.writing = &writing; }

 private:
  struct FifoFreer {
    void operator()(AVAudioFifo* p) { av_audio_fifo_free(p); }
  };

  void start(AVFormatContext* container, const AVFrame* frame, AVRational timeBase);
  void prepareConverter(const AVFrame* frame);
  void convert(const AVFrame* frame);
  void addSilence(int count);
  void encodeWhole(AVFormatContext* container);
  void encodeFrame(AVFormatContext* container, int count);

  std::int64_t origin_;
  std::int64_t length_;
  Track track_;
  std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
  int frameSamples_ = 0;
  bool started_ = false;
  std::int64_t skip_ = 0;
  // Samples encoded, and the most there are to be.
  std::int64_t written_ = 0;
  std::int64_t limit_ = INT64_MAX;
  Owned<SwrContext> converter_;
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;
};
