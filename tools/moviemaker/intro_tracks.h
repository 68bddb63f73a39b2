// The two tracks of an intro: the movie's pictures fitted into its frames,
// and the movie's sound converted, both from the intro's time 0 on.
#pragma once

#include <cstdint>
#include <memory>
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
};

// Each decoded frame scaled into its place on a black frame, shown for the
// output frames that fall in its time.
class PictureTrack {
 public:
  // `origin`: the intro's time 0 in the movie; `length`: the movie's (0: not
  // known); both in microseconds.
  PictureTrack(AVFormatContext* container, const IntroPlan& plan, std::int64_t origin,
               AVRational movieRate, std::int64_t length);

  // A frame the decoder gave, its time in `timeBase`.
  void take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase);
  // The last picture for one frame of the movie's, then the encoder's end.
  void finish(AVFormatContext* container);

  bool pictured() const { return pictured_; }
  double seconds() const { return next_ * av_q2d(track_.encoder->time_base); }

 private:
  std::int64_t toFrames(std::int64_t microseconds) const;
  void emitUntil(AVFormatContext* container, std::int64_t end);
  void draw(const AVFrame* frame);
  void place();

  PictureFit fit_;
  int quarterTurns_;
  std::int64_t origin_;
  // How long a frame of the movie shows, in microseconds.
  std::int64_t movieFrame_;
  Track track_;
  // The frame the encoder gets, and the movie's picture scaled for it.
  Owned<AVFrame> canvas_;
  Owned<AVFrame> picture_;
  Owned<SwsContext> scaler_;
  std::int64_t lastFrame_;
  bool pictured_ = false;
  std::int64_t lastTime_ = AV_NOPTS_VALUE;
  std::int64_t next_ = 0;
};

// The movie's sound in the intro's coding: sound that starts after the
// picture is preceded by silence, sound before it is left out.
class SoundTrack {
 public:
  // `origin` and `length` as for the pictures.
  SoundTrack(AVFormatContext* container, const AudioCoding& coding, std::int64_t origin,
             std::int64_t length);
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  void take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase);
  void finish(AVFormatContext* container);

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
  std::int64_t written_ = 0;
  Owned<SwrContext> converter_;
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;
};
