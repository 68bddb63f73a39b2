#include "intro_maker.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <signal.h>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "progress.h"

namespace {

// Samples per frame for the codecs that take any count.
constexpr int kAudioFrameSamples = 1024;
// MPEG-1's own sound rates, which every decoder of it takes; its half
// rates (MPEG-2's) not.
constexpr int kLowestFullRate = 32000;
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// Time stamps that jump past the movie's end by more than this (a broken
// or wrapping clock) are held there.
constexpr std::int64_t kLengthSlack = 2 * AV_TIME_BASE;

volatile std::sig_atomic_t stopSignal = 0;

void Stop(int signal) { stopSignal = signal; }

struct InputCloser {
  void operator()(AVFormatContext* p) { avformat_close_input(&p); }
};

struct AudioFifoFreer {
  void operator()(AVAudioFifo* p) { av_audio_fifo_free(p); }
};

// The movie read: its container and the decoders of its picture and sound.
class Source {
 public:
  explicit Source(const std::string& path) : path_(path) {
    AVFormatContext* opened = nullptr;
    // The "file:" protocol: any name is a file name.
    CheckRead(avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, nullptr));
    container_.reset(opened);
    CheckRead(avformat_find_stream_info(opened, nullptr));
    video_ = FindPicture();
    videoDecoder_ = OpenDecoder(video_);
    if (!videoDecoder_) {
      throw MovieError(kFailed, "cannot decode the video of " + path + " (" +
                                    avcodec_get_name(stream(video_)->codecpar->codec_id) + ")");
    }
    audio_ = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
    if (audio_ >= 0) {
      audioDecoder_ = OpenDecoder(audio_);
      if (!audioDecoder_) {
        std::fprintf(stderr, "cannot decode the sound of %s (%s): the intro is silent\n",
                     path.c_str(), avcodec_get_name(stream(audio_)->codecpar->codec_id));
        audio_ = -1;
      }
    }
  }

  AVFormatContext* container() { return container_.get(); }
  AVStream* stream(int index) const { return container_->streams[index]; }
  int videoIndex() const { return video_; }
  int audioIndex() const { return audio_; }
  AVCodecContext* videoDecoder() { return videoDecoder_.get(); }
  AVCodecContext* audioDecoder() { return audioDecoder_.get(); }

  // Length in microseconds, 0 when the container does not say.
  std::int64_t length() const { return std::max<std::int64_t>(container_->duration, 0); }

  // Quarter turns clockwise the picture is to be shown turned by, as phones
  // record it.
  int quarterTurns() const {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(stream(video_), AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) {
      return 0;
    }
    // The matrix's rotation is counterclockwise.
    const double degrees = -av_display_rotation_get(matrix);
    if (!std::isfinite(degrees)) {
      return 0;
    }
    return (static_cast<int>(std::lround(degrees / 90)) % 4 + 4) % 4;
  }

  // Where the intro's time 0 is, in microseconds of the movie.
  std::int64_t origin() const {
    const AVStream* picture = stream(video_);
    if (picture->start_time != AV_NOPTS_VALUE) {
      return av_rescale_q(picture->start_time, picture->time_base, kMicroseconds);
    }
    return container_->start_time != AV_NOPTS_VALUE ? container_->start_time : 0;
  }

  // The movie's frame rate as its container tells it, 25 when it does not.
  AVRational frameRate() const {
    const AVStream* picture = stream(video_);
    for (AVRational rate : {picture->avg_frame_rate, picture->r_frame_rate}) {
      if (rate.num > 0 && rate.den > 0) {
        return rate;
      }
    }
    return {25, 1};
  }

 private:
  // A file that is there but holds no movie is told apart from one that
  // cannot be read at all.
  void CheckRead(int result) const {
    if (result == AVERROR_INVALIDDATA || result == AVERROR_EOF) {
      throw MovieError(kFailed, path_ + " is not a movie FFmpeg can read");
    }
    Check(result, kFailed, "cannot read " + path_);
  }

  // The best video stream, a cover picture aside.
  int FindPicture() const {
    const int best = av_find_best_stream(container_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && !IsCover(best)) {
      return best;
    }
    for (unsigned i = 0; i < container_->nb_streams; ++i) {
      if (stream(i)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsCover(i)) {
        return static_cast<int>(i);
      }
    }
    throw MovieError(kFailed, path_ + " has no video: an intro needs moving pictures");
  }

  bool IsCover(int index) const {
    return (stream(index)->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  }

  Owned<AVCodecContext> OpenDecoder(int index) const {
    const AVCodecParameters* parameters = stream(index)->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
      return nullptr;
    }
    Owned<AVCodecContext> decoder(Allocated(avcodec_alloc_context3(codec)));
    if (avcodec_parameters_to_context(decoder.get(), parameters) < 0) {
      return nullptr;
    }
    decoder->pkt_timebase = stream(index)->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
      return nullptr;
    }
    return decoder;
  }

  std::string path_;
  std::unique_ptr<AVFormatContext, InputCloser> container_;
  int video_ = -1;
  int audio_ = -1;
  Owned<AVCodecContext> videoDecoder_;
  Owned<AVCodecContext> audioDecoder_;
};

// The frame rates of MPEG-1 and MPEG-2 video. Their encoders list more,
// which they take only when told to break the standards.
constexpr AVRational kMpegFrameRates[] = {{24000, 1001}, {24, 1}, {25, 1},
                                          {30000, 1001}, {30, 1}, {50, 1},
                                          {60000, 1001}, {60, 1}, {0, 0}};

// The rate nearest the movie's of those the encoder takes, if it names them.
AVRational IntroFrameRate(const std::string& video, AVRational movie) {
  const AVCodec* codec = FindVideoEncoder(video);
  const bool mpeg = codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO;
  const AVRational* rates = mpeg ? kMpegFrameRates : codec->supported_framerates;
  return rates ? rates[av_find_nearest_q_idx(movie, rates)] : movie;
}

// The movie's rate when the encoder takes it among MPEG-1's full rates,
// else the next of these above it, else the highest.
int IntroSampleRate(const std::string& audio, int movie) {
  const AVCodec* codec = FindAudioEncoder(audio);
  if (!codec->supported_samplerates) {
    return movie;
  }
  std::optional<int> above;
  int highest = 0;
  for (const int* rate = codec->supported_samplerates; *rate; ++rate) {
    highest = std::max(highest, *rate);
    if (*rate >= std::max(movie, kLowestFullRate) && (!above || *rate < *above)) {
      above = *rate;
    }
  }
  return above.value_or(highest);
}

int SwsColourSpace(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_UNSPECIFIED:
      // What high-definition movies are made in when they do not say.
      return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default:
      return frame->colorspace;
  }
}

bool FullRange(int format, AVColorRange range) {
  return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Copies a plane of `width` x `height` bytes turned clockwise by
// `quarterTurns` (1 to 3).
void TurnPlane(const std::uint8_t* from, int fromPitch, int width, int height, std::uint8_t* to,
               int toPitch, int quarterTurns) {
  const bool across = quarterTurns % 2 == 1;
  const int toWidth = across ? height : width;
  const int toHeight = across ? width : height;
  for (int y = 0; y < toHeight; ++y) {
    for (int x = 0; x < toWidth; ++x) {
      int fromX = width - 1 - x, fromY = height - 1 - y;  // half a turn
      if (quarterTurns == 1) {
        fromX = y;
        fromY = height - 1 - x;
      } else if (quarterTurns == 3) {
        fromX = width - 1 - y;
        fromY = x;
      }
      to[y * toPitch + x] = from[fromY * fromPitch + fromX];
    }
  }
}

struct IntroPlan {
  PictureFit fit;
  // Quarter turns clockwise from the movie's stored pictures to the intro's.
  int quarterTurns = 0;
  VideoCoding video;
  std::optional<AudioCoding> audio;
};

// The intro's pictures: each decoded frame scaled into its place on a
// black frame, shown for the output frames that fall in its time.
class PictureTrack {
 public:
  // `length`: the movie's, in microseconds (0: not known).
  PictureTrack(AVFormatContext* container, const IntroPlan& plan, std::int64_t origin,
               AVRational movieRate, std::int64_t length)
      : fit_(plan.fit),
        quarterTurns_(plan.quarterTurns),
        origin_(origin),
        movieFrame_(av_rescale_q(1, av_inv_q(movieRate), kMicroseconds)),
        track_(AddVideoTrack(container, plan.video)),
        lastFrame_(length > 0 ? ToFrames(length + kLengthSlack) : INT64_MAX) {
    const AVCodecContext* encoder = track_.encoder.get();
    canvas_.reset(Allocated(av_frame_alloc()));
    canvas_->format = encoder->pix_fmt;
    canvas_->width = encoder->width;
    canvas_->height = encoder->height;
    Check(av_frame_get_buffer(canvas_.get(), 0), kFailed, "no memory for a frame");
    std::ptrdiff_t linesizes[4];
    std::copy(canvas_->linesize, canvas_->linesize + 4, linesizes);
    Check(av_image_fill_black(canvas_->data, linesizes, encoder->pix_fmt, encoder->color_range,
                              canvas_->width, canvas_->height),
          kFailed, "no black for the bars");
    picture_.reset(Allocated(av_frame_alloc()));
    picture_->format = encoder->pix_fmt;
    // The movie's own way up, turned into place.
    const bool across = quarterTurns_ % 2 == 1;
    picture_->width = across ? fit_.height : fit_.width;
    picture_->height = across ? fit_.width : fit_.height;
    Check(av_frame_get_buffer(picture_.get(), 0), kFailed, "no memory for a frame");
  }

  // The frame a decoder gave, its time in `timeBase`.
  void take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase) {
    std::int64_t time = frame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) {
      time = lastTime_ == AV_NOPTS_VALUE ? 0 : lastTime_ + movieFrame_;
    } else {
      time = av_rescale_q(time, timeBase, kMicroseconds) - origin_;
    }
    lastTime_ = time;
    // The previous picture stays until this one is due.
    if (pictured_) {
      emitUntil(container, ToFrames(time));
    }
    draw(frame);
    pictured_ = true;
  }

  // The last picture for one frame of the movie's, then the encoder's end.
  void finish(AVFormatContext* container) {
    if (!pictured_) {
      return;
    }
    emitUntil(container, std::max(next_ + 1, ToFrames(lastTime_ + movieFrame_)));
    track_.encode(container, nullptr);
  }

  bool pictured() const { return pictured_; }
  double seconds() const { return next_ * av_q2d(track_.encoder->time_base); }

 private:
  std::int64_t ToFrames(std::int64_t microseconds) const {
    return av_rescale_q(microseconds, kMicroseconds, track_.encoder->time_base);
  }

  void emitUntil(AVFormatContext* container, std::int64_t end) {
    for (end = std::min(end, lastFrame_); next_ < end; ++next_) {
      canvas_->pts = next_;
      // The encoders take a fixed quantiser from each frame.
      canvas_->quality = track_.encoder->global_quality;
      track_.encode(container, canvas_.get());
    }
  }

  void draw(const AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(canvas_->format);
    scaler_.reset(sws_getCachedContext(
        scaler_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        picture_->width, picture_->height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) {
      throw MovieError(kFailed, std::string("cannot scale pictures of ") +
                                    av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
    }
    // Into the colours the intro's frames say they are in.
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(SwsColourSpace(frame)),
                             FullRange(frame->format, frame->color_range),
                             sws_getCoefficients(SWS_CS_ITU601),
                             FullRange(format, track_.encoder->color_range), 0, 1 << 16, 1 << 16);
    // The scaler may write past the end of a row, into the bars: it scales
    // into a frame of its own, copied into place.
    sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, picture_->data,
              picture_->linesize);
    // The encoder may still hold the last frame: a copy of it is drawn on.
    Check(av_frame_make_writable(canvas_.get()), kFailed, "no memory for a frame");
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    std::uint8_t* place[4] = {};
    for (int plane = 0; plane < 4 && canvas_->data[plane]; ++plane) {
      const bool chroma = plane == 1 || plane == 2;
      const int x = chroma ? fit_.x >> layout->log2_chroma_w : fit_.x;
      const int y = chroma ? fit_.y >> layout->log2_chroma_h : fit_.y;
      place[plane] = canvas_->data[plane] + y * canvas_->linesize[plane] + x;
    }
    if (quarterTurns_ == 0) {
      av_image_copy(place, canvas_->linesize, const_cast<const std::uint8_t**>(picture_->data),
                    picture_->linesize, format, fit_.width, fit_.height);
      return;
    }
    for (int plane = 0; plane < 4 && place[plane]; ++plane) {
      const bool chroma = plane == 1 || plane == 2;
      TurnPlane(picture_->data[plane], picture_->linesize[plane],
                chroma ? picture_->width >> layout->log2_chroma_w : picture_->width,
                chroma ? picture_->height >> layout->log2_chroma_h : picture_->height, place[plane],
                canvas_->linesize[plane], quarterTurns_);
    }
  }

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

// The intro's sound: the movie's, converted, from the intro's time 0 on.
class SoundTrack {
 public:
  SoundTrack(AVFormatContext* container, const AudioCoding& coding, std::int64_t origin)
      : origin_(origin), track_(AddAudioTrack(container, coding)) {
    const AVCodecContext* encoder = track_.encoder.get();
    fifo_.reset(Allocated(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                              encoder->sample_rate)));
    frameSamples_ = encoder->frame_size > 0 ? encoder->frame_size : kAudioFrameSamples;
  }
  ~SoundTrack() { av_channel_layout_uninit(&inputLayout_); }
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  void take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase) {
    if (!started_) {
      start(frame, timeBase);
    }
    convert(frame);
    encodeWhole(container);
  }

  void finish(AVFormatContext* container) {
    if (converter_) {
      convert(nullptr);
    }
    encodeWhole(container);
    if (const int left = av_audio_fifo_size(fifo_.get()); left > 0) {
      const AVCodecContext* encoder = track_.encoder.get();
      const bool anyLength = encoder->codec->capabilities &
                             (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
      if (!anyLength) {
        addSilence(frameSamples_ - left);
      }
      encodeFrame(container, av_audio_fifo_size(fifo_.get()));
    }
    track_.encode(container, nullptr);
  }

 private:
  // Sound that starts after the picture is preceded by silence; sound
  // before the picture is left out.
  void start(const AVFrame* frame, AVRational timeBase) {
    started_ = true;
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
      return;
    }
    const std::int64_t lead =
        av_rescale_q(frame->best_effort_timestamp, timeBase, kMicroseconds) - origin_;
    const std::int64_t samples = av_rescale(lead, track_.encoder->sample_rate, AV_TIME_BASE);
    if (samples > 0) {
      addSilence(static_cast<int>(samples));
    } else {
      skip_ = -samples;
    }
  }

  // Makes the converter for the frame's kind of sound when it has none yet
  // or the sound changes on the way.
  void prepareConverter(const AVFrame* frame) {
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    } else {
      Check(av_channel_layout_copy(&layout, &frame->ch_layout), kFailed, "out of memory");
    }
    if (converter_ && frame->sample_rate == inputRate_ && frame->format == inputFormat_ &&
        av_channel_layout_compare(&layout, &inputLayout_) == 0) {
      av_channel_layout_uninit(&layout);
      return;
    }
    AVCodecContext* encoder = track_.encoder.get();
    SwrContext* converter = nullptr;
    const int made = swr_alloc_set_opts2(
        &converter, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &layout,
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    converter_.reset(converter);
    av_channel_layout_uninit(&inputLayout_);
    inputLayout_ = layout;
    inputRate_ = frame->sample_rate;
    inputFormat_ = frame->format;
    Check(made, kFailed, "no sample converter");
    Check(swr_init(converter), kFailed, "no converter for this sound");
  }

  // Converts a frame (nullptr: what the converter still holds) into the fifo.
  void convert(const AVFrame* frame) {
    if (frame) {
      prepareConverter(frame);
    }
    const int room = swr_get_out_samples(converter_.get(), frame ? frame->nb_samples : 0);
    if (room <= 0) {
      return;
    }
    const AVCodecContext* encoder = track_.encoder.get();
    std::uint8_t** samples = nullptr;
    Check(av_samples_alloc_array_and_samples(&samples, nullptr, encoder->ch_layout.nb_channels,
                                             room, encoder->sample_fmt, 0),
          kFailed, "no memory for the sound");
    const int converted =
        swr_convert(converter_.get(), samples, room,
                    frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                    frame ? frame->nb_samples : 0);
    const int written =
        converted > 0
            ? av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples), converted)
            : converted;
    av_freep(&samples[0]);
    av_freep(&samples);
    Check(written, kFailed, "sample conversion failed");
    const auto skipped = static_cast<int>(std::min<std::int64_t>(skip_, written));
    av_audio_fifo_drain(fifo_.get(), skipped);
    skip_ -= skipped;
  }

  void addSilence(int count) {
    if (count <= 0) {
      return;
    }
    const AVCodecContext* encoder = track_.encoder.get();
    std::uint8_t** samples = nullptr;
    Check(av_samples_alloc_array_and_samples(&samples, nullptr, encoder->ch_layout.nb_channels,
                                             count, encoder->sample_fmt, 0),
          kFailed, "no memory for the sound");
    av_samples_set_silence(samples, 0, count, encoder->ch_layout.nb_channels, encoder->sample_fmt);
    const int written = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples), count);
    av_freep(&samples[0]);
    av_freep(&samples);
    Check(written, kFailed, "no memory for the sound");
  }

  void encodeWhole(AVFormatContext* container) {
    while (av_audio_fifo_size(fifo_.get()) >= frameSamples_) {
      encodeFrame(container, frameSamples_);
    }
  }

  void encodeFrame(AVFormatContext* container, int count) {
    const AVCodecContext* encoder = track_.encoder.get();
    Owned<AVFrame> frame(Allocated(av_frame_alloc()));
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    frame->nb_samples = count;
    Check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), kFailed,
          "no memory for a frame");
    Check(av_frame_get_buffer(frame.get(), 0), kFailed, "no memory for a frame");
    Check(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count), kFailed,
          "sample conversion failed");
    frame->pts = written_;
    written_ += count;
    track_.encode(container, frame.get());
  }

  std::int64_t origin_;
  Track track_;
  std::unique_ptr<AVAudioFifo, AudioFifoFreer> fifo_;
  int frameSamples_ = 0;
  bool started_ = false;
  std::int64_t skip_ = 0;
  std::int64_t written_ = 0;
  Owned<SwrContext> converter_;
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;
};

// Passes a packet (nullptr: the end) to a decoder and each frame it gives to
// `take`. A packet the decoder refuses is passed over, as players do.
template <typename Take>
void Decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, Take take) {
  if (avcodec_send_packet(decoder, packet) < 0 && packet) {
    return;
  }
  while (avcodec_receive_frame(decoder, frame) >= 0) {
    take(frame);
    av_frame_unref(frame);
  }
}

IntroPlan Plan(const Options& options, Source& source) {
  const AVStream* picture = source.stream(source.videoIndex());
  IntroPlan plan;
  plan.quarterTurns = source.quarterTurns();
  const AVRational pixelShape =
      av_guess_sample_aspect_ratio(source.container(), const_cast<AVStream*>(picture), nullptr);
  // Turned a quarter, the picture's sides and its pixels' swap.
  if (plan.quarterTurns % 2 == 1) {
    plan.fit = FitPicture(picture->codecpar->height, picture->codecpar->width,
                          {pixelShape.den, pixelShape.num}, options);
  } else {
    plan.fit = FitPicture(picture->codecpar->width, picture->codecpar->height, pixelShape, options);
  }
  if (plan.fit.width <= 0 || plan.fit.height <= 0) {
    throw MovieError(kFailed, "the video of " + options.from + " has no size");
  }
  plan.video = {
      options.video, plan.fit.frameWidth, plan.fit.frameHeight,
      options.rateGiven ? options.rate : IntroFrameRate(options.video, source.frameRate())};
  if (source.audioIndex() >= 0 && options.audio != "none") {
    const AVCodecParameters* sound = source.stream(source.audioIndex())->codecpar;
    plan.audio =
        AudioCoding{options.audio,
                    options.audioRateGiven ? options.audioRate
                                           : IntroSampleRate(options.audio, sound->sample_rate),
                    options.channels};
  }
  return plan;
}

// Writes the intro to `path`; returns its length in seconds.
double Convert(const Options& options, const std::string& programName, Source& source,
               const IntroPlan& plan, const std::string& path) {
  Owned<AVFormatContext> container = NewContainer(options.format);
  const std::int64_t origin = source.origin();
  PictureTrack picture(container.get(), plan, origin, source.frameRate(), source.length());
  std::optional<SoundTrack> sound;
  if (plan.audio) {
    sound.emplace(container.get(), *plan.audio, origin);
  }
  StartWriting(container.get(), path, options.out);

  Progress progress(programName, static_cast<double>(source.length()) / AV_TIME_BASE);
  const AVRational videoTime = source.stream(source.videoIndex())->time_base;
  const AVRational audioTime =
      sound ? source.stream(source.audioIndex())->time_base : AVRational{1, 1};
  Owned<AVPacket> packet(Allocated(av_packet_alloc()));
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  auto takePicture = [&](const AVFrame* f) { picture.take(container.get(), f, videoTime); };
  auto takeSound = [&](const AVFrame* f) { sound->take(container.get(), f, audioTime); };
  for (;;) {
    if (stopSignal) {
      throw MovieError(kFailed, "stopped by a signal; " + options.out + " is left as it was");
    }
    const int read = av_read_frame(source.container(), packet.get());
    if (read == AVERROR_EOF) {
      break;
    }
    Check(read, kFailed, "reading " + options.from + " failed");
    if (packet->stream_index == source.videoIndex()) {
      Decode(source.videoDecoder(), packet.get(), frame.get(), takePicture);
      progress.update(picture.seconds());
    } else if (sound && packet->stream_index == source.audioIndex()) {
      Decode(source.audioDecoder(), packet.get(), frame.get(), takeSound);
    }
    av_packet_unref(packet.get());
  }
  Decode(source.videoDecoder(), nullptr, frame.get(), takePicture);
  if (sound) {
    Decode(source.audioDecoder(), nullptr, frame.get(), takeSound);
  }
  if (!picture.pictured()) {
    throw MovieError(kFailed, "no picture of " + options.from + " could be decoded");
  }
  picture.finish(container.get());
  if (sound) {
    sound->finish(container.get());
  }
  FinishWriting(container.get(), options.out);
  return picture.seconds();
}

std::string Megabytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace

IntroSummary MakeIntro(const Options& options, const std::string& programName) {
  struct sigaction action = {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Source source(options.from);
  const IntroPlan plan = Plan(options, source);
  IntroSummary summary;
  WriteAtomically(options.out, [&](const std::string& path) {
    summary.seconds = Convert(options, programName, source, plan, path);
  });
  summary.out = options.out;
  std::error_code ignored;
  summary.bytes = std::filesystem::file_size(options.out, ignored);
  summary.fit = plan.fit;
  summary.rate = plan.video.rate;
  summary.video = options.video;
  if (plan.audio) {
    summary.audio = plan.audio->codec;
    summary.audioRate = plan.audio->rate;
    summary.channels = plan.audio->channels;
  }
  summary.format = options.format;
  return summary;
}

std::string Describe(const IntroSummary& summary) {
  const PictureFit& fit = summary.fit;
  char line[512];
  std::snprintf(line, sizeof(line), "%s: %s, %.1f s, %dx%d", summary.out.c_str(),
                Megabytes(summary.bytes).c_str(), summary.seconds, fit.frameWidth, fit.frameHeight);
  std::string text = line;
  if (fit.width != fit.frameWidth || fit.height != fit.frameHeight) {
    std::snprintf(line, sizeof(line), " (picture %dx%d, black bars)", fit.width, fit.height);
    text += line;
  }
  std::snprintf(line, sizeof(line), " at %.3g fps, %s", av_q2d(summary.rate),
                summary.video.c_str());
  text += line;
  if (summary.audio.empty()) {
    text += ", no sound";
  } else {
    std::snprintf(line, sizeof(line), " + %s %d Hz %s", summary.audio.c_str(), summary.audioRate,
                  summary.channels == 1 ? "mono" : "stereo");
    text += line;
  }
  return text + " in " + summary.format;
}
