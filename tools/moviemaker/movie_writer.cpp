/*
 * Turns a programme into an encoded movie file. Encode sets up the container and its tracks, and
 * EncodeAll then has the track whose next piece is due first encode it, until both are done. A
 * track pulls its piece from the programme, converts it to the format its encoder takes and
 * encodes it with a time stamp. Each track counts its progress in its encoder's time base, which
 * is what EncodeAll compares. Tracks are added before writing starts and finished after their last
 * piece.
 */
#include "movie_writer.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

namespace {

// Samples per frame for the codecs that take any count.
constexpr int kAudioFrameSamples = 1024;

class VideoTrack {
 public:
  VideoTrack(AVFormatContext* container, const Options& options)
      : frames_(options.frames),
        picture_(options.width, options.height),
        track_(AddVideoTrack(container,
                             {options.video, options.width, options.height, options.rate},
                             {options.matrix, options.range})) {
    const AVCodecContext* encoder = track_.encoder.get();
    frame_.reset(Allocated(av_frame_alloc()));
    frame_->format = encoder->pix_fmt;
    frame_->width = encoder->width;
    frame_->height = encoder->height;
    Check(av_frame_get_buffer(frame_.get(), 0), kFailed, "no memory for a frame");
    if (options.turn != 0) {
      TurnOnDisplay(options.turn);
    }
    scaler_.reset(Allocated(sws_getContext(options.width, options.height, AV_PIX_FMT_0RGB32,
                                           options.width, options.height, encoder->pix_fmt,
                                           SWS_BICUBIC, nullptr, nullptr, nullptr)));
    // The conversion has to use the matrix and range the encoder is set to, or the colours would
    // come out shifted. The source is full-range RGB, hence the first 1; 1 << 16 is 1.0 in 16.16
    // fixed point and leaves contrast and saturation as they are.
    if (!options.matrix.empty()) {
      const int* matrix = sws_getCoefficients(encoder->colorspace);
      sws_setColorspaceDetails(scaler_.get(), matrix, 1, matrix,
                               encoder->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16,
                               1 << 16);
    }
  }

  bool done() const { return next_ == frames_; }
  std::int64_t nextTime() const { return next_; }
  AVRational timeBase() const { return track_.encoder->time_base; }
  Track& track() { return track_; }

  void encodeNext(AVFormatContext* container, Programme& programme) {
    programme.drawFrame(next_, picture_);
    // The encoder may still hold a reference to the last frame's data, which sws_scale would
    // otherwise overwrite.
    Check(av_frame_make_writable(frame_.get()), kFailed, "no memory for a frame");
    const std::uint8_t* source[] = {reinterpret_cast<const std::uint8_t*>(picture_.pixels.data())};
    const int sourcePitch[] = {picture_.width * 4};
    sws_scale(scaler_.get(), source, sourcePitch, 0, picture_.height, frame_->data,
              frame_->linesize);
    // The encoders take a fixed quantiser from each frame.
    frame_->quality = track_.encoder->global_quality;
    frame_->pts = next_++;
    track_.encode(container, frame_.get());
  }

  // A null frame tells an FFmpeg encoder that no more follow, so it gives out the packets it held
  // back.
  void finish(AVFormatContext* container) { track_.encode(container, nullptr); }

 private:
  // The display matrix players turn the picture by before showing it.
  void TurnOnDisplay(int clockwiseDegrees) {
    // The pixels stay unturned. A turn of 90 set here reads back as -90 from
    // av_display_rotation_get, which MovieSource::quarterTurns() negates into one quarter turn
    // clockwise.
    auto* matrix = reinterpret_cast<std::int32_t*>(Allocated(av_stream_new_side_data(
        track_.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t))));
    av_display_rotation_set(matrix, clockwiseDegrees);
  }

  int frames_;
  int next_ = 0;
  Picture picture_;
  Track track_;
  Owned<AVFrame> frame_;
  Owned<SwsContext> scaler_;
};

class AudioTrack {
 public:
  AudioTrack(AVFormatContext* container, const Options& options)
      : track_(AddAudioTrack(container, {options.audio, options.audioRate, options.channels})) {
    AVCodecContext* encoder = track_.encoder.get();
    // As long as the picture, to the sample, unless given a length.
    samples_ = options.soundSeconds > 0
                   ? static_cast<std::int64_t>(options.soundSeconds * options.audioRate)
                   : av_rescale_q(options.frames, av_inv_q(options.rate), encoder->time_base);
    frameSamples_ = encoder->frame_size > 0 ? encoder->frame_size : kAudioFrameSamples;
    mono_.resize(frameSamples_);
    interleaved_.resize(static_cast<std::size_t>(frameSamples_) * options.channels);
    SwrContext* converter = nullptr;
    // Input and output share rate and channel layout, so only the sample format changes: as many
    // samples come out as go in, and none wait in the converter.
    Check(swr_alloc_set_opts2(&converter, &encoder->ch_layout, encoder->sample_fmt,
                              encoder->sample_rate, &encoder->ch_layout, AV_SAMPLE_FMT_FLT,
                              encoder->sample_rate, 0, nullptr),
          kFailed, "no sample converter");
    converter_.reset(converter);
    Check(swr_init(converter), kFailed, "no sample converter");
  }

  bool done() const { return next_ == samples_; }
  std::int64_t nextTime() const { return next_; }
  AVRational timeBase() const { return track_.encoder->time_base; }
  Track& track() { return track_; }

  void encodeNext(AVFormatContext* container, Programme& programme) {
    AVCodecContext* encoder = track_.encoder.get();
    // The last piece is cut to what is left: 88200 samples in frames of 1152 make 76 full ones and
    // one of 648. So next_ lands exactly on samples_, as done() requires.
    const int count = static_cast<int>(std::min<std::int64_t>(frameSamples_, samples_ - next_));
    programme.makeSound(next_, count, mono_.data());
    const int channels = encoder->ch_layout.nb_channels;
    for (int i = 0; i < count; ++i) {
      std::fill_n(interleaved_.begin() + i * channels, channels, mono_[i]);
    }

    Owned<AVFrame> frame = NewSoundFrame(encoder, count);
    const std::uint8_t* source[] = {reinterpret_cast<const std::uint8_t*>(interleaved_.data())};
    Check(swr_convert(converter_.get(), frame->data, count, source, count), kFailed,
          "sample conversion failed");
    // The stamp leaves out the lag, which EncodeAll adds when it chooses the next track.
    frame->pts = next_;
    next_ += count;
    track_.encode(container, frame.get());
  }

  void finish(AVFormatContext* container) { track_.encode(container, nullptr); }

 private:
  Track track_;
  std::int64_t samples_ = 0;
  std::int64_t next_ = 0;
  int frameSamples_ = 0;
  std::vector<float> mono_;
  std::vector<float> interleaved_;
  Owned<SwrContext> converter_;
};

// Encodes frames and sound in the order of their times, so the container
// interleaves them without buffering the movie; sound laid behind (or
// ahead of) the picture is encoded that much later (or earlier) and
// written as it comes.
void EncodeAll(AVFormatContext* container, Programme& programme, VideoTrack& video,
               AudioTrack* audio, double soundLag) {
  const std::int64_t lag =
      audio ? static_cast<std::int64_t>(soundLag / av_q2d(audio->timeBase())) : 0;
  // Interleaving by time stamps would sort the packets back together and undo the lag.
  if (lag != 0) {
    video.track().interleaved = false;
    audio->track().interleaved = false;
  }
  while (!video.done() || (audio && !audio->done())) {
    // On a tie the picture goes first. With a lag of 0.5 s at 25 frames a second, frames 0 to 12
    // (0.48 s) come before the first samples. Once one track is done, the other runs on alone.
    const bool videoFirst =
        !audio || audio->done() ||
        (!video.done() && av_compare_ts(video.nextTime(), video.timeBase(), audio->nextTime() + lag,
                                        audio->timeBase()) <= 0);
    if (videoFirst) {
      video.encodeNext(container, programme);
    } else {
      audio->encodeNext(container, programme);
    }
  }
  video.finish(container);
  if (audio) {
    audio->finish(container);
  }
}

void Encode(const Options& options, Programme& programme, const std::string& path) {
  Owned<AVFormatContext> container = NewContainer(options.format);
  // A muxer needs its streams when it writes its header, so the tracks come before StartWriting.
  // Declared after the container, they are also destroyed before it, while the streams they point
  // to still exist.
  VideoTrack video(container.get(), options);
  std::unique_ptr<AudioTrack> audio;
  if (options.audio != "none") {
    audio = std::make_unique<AudioTrack>(container.get(), options);
  }
  StartWriting(container.get(), path, options.out, options.soundLag);
  EncodeAll(container.get(), programme, video, audio.get(), options.soundLag);
  FinishWriting(container.get(), options.out);
}

}  // namespace

// Encode must write to the path it is handed, not straight to options.out, or a failed run could
// leave half a movie there.
void WriteMovie(const Options& options, Programme& programme) {
  // Test movies and the demo are remade in place by the build and the tests.
  WriteAtomically(options.out, true,
                  [&](const std::string& path) { Encode(options, programme, path); });
}
