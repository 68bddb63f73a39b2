#include "movie_writer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kRefused = 2;
constexpr int kFailed = 1;
// Quantiser of the codecs that take one: small files, flat cells intact.
constexpr int kQuantiser = 4;
// Samples per frame for the codecs that take any count.
constexpr int kAudioFrameSamples = 1024;

struct Deleter {
  void operator()(AVCodecContext* p) { avcodec_free_context(&p); }
  void operator()(AVFrame* p) { av_frame_free(&p); }
  void operator()(AVPacket* p) { av_packet_free(&p); }
  void operator()(SwsContext* p) { sws_freeContext(p); }
  void operator()(SwrContext* p) { swr_free(&p); }
  void operator()(AVFormatContext* p) {
    if (p->pb) {
      avio_closep(&p->pb);
    }
    avformat_free_context(p);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

void Check(int result, int exitCode, const std::string& what) {
  if (result < 0) {
    throw MovieError(exitCode, what + ": " + ErrorText(result));
  }
}

template <typename T>
T* Allocated(T* pointer) {
  if (!pointer) {
    throw MovieError(kFailed, "out of memory");
  }
  return pointer;
}

const AVCodec* FindEncoder(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    throw MovieError(kRefused, "this FFmpeg has no " + name + " encoder");
  }
  return codec;
}

std::string VideoEncoderName(const std::string& video) {
  return video == "h264" ? "libx264" : video;
}

std::string AudioEncoderName(const std::string& audio) {
  return audio == "pcm" ? "pcm_s16le" : audio;
}

// One encoded stream of the movie and the packets it sends to the container.
struct Track {
  Owned<AVCodecContext> encoder;
  AVStream* stream = nullptr;
  Owned<AVPacket> packet{Allocated(av_packet_alloc())};

  // Passes a frame (nullptr: the end) to the encoder and its packets on.
  void encode(AVFormatContext* container, const AVFrame* frame) {
    Check(avcodec_send_frame(encoder.get(), frame), kFailed, "encoding failed");
    for (;;) {
      const int result = avcodec_receive_packet(encoder.get(), packet.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        return;
      }
      Check(result, kFailed, "encoding failed");
      // Without it a container may end the last frame where it begins.
      if (packet->duration == 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        packet->duration = 1;
      }
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      Check(av_interleaved_write_frame(container, packet.get()), kFailed, "writing failed");
    }
  }
};

Track AddTrack(AVFormatContext* container, const AVCodec* codec, const std::string& what) {
  const int holds = avformat_query_codec(container->oformat, codec->id, FF_COMPLIANCE_NORMAL);
  if (holds == 0) {
    throw MovieError(kRefused, std::string("the ") + container->oformat->name +
                                   " container cannot hold " + what);
  }
  Track track;
  track.encoder.reset(Allocated(avcodec_alloc_context3(codec)));
  track.stream = Allocated(avformat_new_stream(container, nullptr));
  if (container->oformat->flags & AVFMT_GLOBALHEADER) {
    track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return track;
}

void OpenTrack(Track& track, const std::string& what) {
  Check(avcodec_open2(track.encoder.get(), nullptr, nullptr), kRefused,
        "the " + what + " encoder refuses these parameters");
  Check(avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get()), kFailed,
        "the " + what + " stream cannot be described");
  track.stream->time_base = track.encoder->time_base;
}

// 4:2:0, in full range for JPEG as it expects.
AVPixelFormat PixelFormatFor(const AVCodec* codec) {
  const AVPixelFormat wanted =
      codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  if (!codec->pix_fmts) {
    return wanted;
  }
  for (const AVPixelFormat* format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) {
      return wanted;
    }
  }
  return codec->pix_fmts[0];
}

class VideoTrack {
 public:
  VideoTrack(AVFormatContext* container, const Options& options)
      : frames_(options.frames), picture_(options.width, options.height) {
    const AVCodec* codec = FindEncoder(VideoEncoderName(options.video));
    track_ = AddTrack(container, codec, options.video + " video");
    AVCodecContext* encoder = track_.encoder.get();
    encoder->width = options.width;
    encoder->height = options.height;
    encoder->time_base = av_inv_q(options.rate);
    encoder->framerate = options.rate;
    encoder->pix_fmt = PixelFormatFor(codec);
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_range =
        encoder->pix_fmt == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // A key frame every second and no reordering: frames come out of the
    // decoder in the order they went in.
    encoder->gop_size = std::max(1, static_cast<int>(av_q2d(options.rate) + 0.5));
    encoder->max_b_frames = 0;
    SetQuality(codec, encoder);
    OpenTrack(track_, options.video);

    frame_.reset(Allocated(av_frame_alloc()));
    frame_->format = encoder->pix_fmt;
    frame_->width = encoder->width;
    frame_->height = encoder->height;
    Check(av_frame_get_buffer(frame_.get(), 0), kFailed, "no memory for a frame");
    scaler_.reset(Allocated(sws_getContext(options.width, options.height, AV_PIX_FMT_0RGB32,
                                           options.width, options.height, encoder->pix_fmt,
                                           SWS_BICUBIC, nullptr, nullptr, nullptr)));
  }

  bool done() const { return next_ == frames_; }
  std::int64_t nextTime() const { return next_; }
  AVRational timeBase() const { return track_.encoder->time_base; }

  void encodeNext(AVFormatContext* container, Programme& programme) {
    programme.drawFrame(next_, picture_);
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

  void finish(AVFormatContext* container) { track_.encode(container, nullptr); }

 private:
  static void SetQuality(const AVCodec* codec, AVCodecContext* encoder) {
    if (codec->id == AV_CODEC_ID_H264) {
      av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
      av_opt_set(encoder->priv_data, "crf", "23", 0);
      return;
    }
    // A fixed quantiser and no bit rate, which would only mislead the
    // container's buffer model.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * kQuantiser;
    encoder->bit_rate = 0;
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
  AudioTrack(AVFormatContext* container, const Options& options) {
    const std::string name = AudioEncoderName(options.audio);
    const AVCodec* codec = FindEncoder(name);
    CheckSampleRate(codec, options.audioRate);
    track_ = AddTrack(container, codec, options.audio + " sound");
    AVCodecContext* encoder = track_.encoder.get();
    encoder->sample_rate = options.audioRate;
    encoder->time_base = {1, options.audioRate};
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&encoder->ch_layout, options.channels);
    encoder->bit_rate = BitRatePerChannel(codec->id, options.audioRate) * options.channels;
    OpenTrack(track_, options.audio);

    // As long as the picture, to the sample.
    samples_ = av_rescale_q(options.frames, av_inv_q(options.rate), encoder->time_base);
    frameSamples_ = encoder->frame_size > 0 ? encoder->frame_size : kAudioFrameSamples;
    mono_.resize(frameSamples_);
    interleaved_.resize(static_cast<std::size_t>(frameSamples_) * options.channels);
    SwrContext* converter = nullptr;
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

  void encodeNext(AVFormatContext* container, Programme& programme) {
    AVCodecContext* encoder = track_.encoder.get();
    const int count = static_cast<int>(std::min<std::int64_t>(frameSamples_, samples_ - next_));
    programme.makeSound(next_, count, mono_.data());
    const int channels = encoder->ch_layout.nb_channels;
    for (int i = 0; i < count; ++i) {
      std::fill_n(interleaved_.begin() + i * channels, channels, mono_[i]);
    }

    Owned<AVFrame> frame(Allocated(av_frame_alloc()));
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    frame->nb_samples = count;
    Check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), kFailed,
          "no memory for a frame");
    Check(av_frame_get_buffer(frame.get(), 0), kFailed, "no memory for a frame");
    const std::uint8_t* source[] = {reinterpret_cast<const std::uint8_t*>(interleaved_.data())};
    Check(swr_convert(converter_.get(), frame->data, count, source, count), kFailed,
          "sample conversion failed");
    frame->pts = next_;
    next_ += count;
    track_.encode(container, frame.get());
  }

  void finish(AVFormatContext* container) { track_.encode(container, nullptr); }

 private:
  // MP2 below 32 kHz (MPEG-2's half rates) takes at most 160 kbit/s.
  static int BitRatePerChannel(AVCodecID codec, int sampleRate) {
    return codec == AV_CODEC_ID_MP2 && sampleRate >= 32000 ? 96000 : 64000;
  }

  static void CheckSampleRate(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates) {
      return;
    }
    std::string rates;
    for (const int* supported = codec->supported_samplerates; *supported; ++supported) {
      if (*supported == rate) {
        return;
      }
      rates += (rates.empty() ? "" : ", ") + std::to_string(*supported);
    }
    throw MovieError(kRefused, std::string("the ") + codec->name + " encoder takes no " +
                                   std::to_string(rate) + " Hz (it takes " + rates + ")");
  }

  std::int64_t samples_ = 0;
  std::int64_t next_ = 0;
  int frameSamples_ = 0;
  Track track_;
  std::vector<float> mono_;
  std::vector<float> interleaved_;
  Owned<SwrContext> converter_;
};

// Encodes frames and sound in the order of their times, so the container
// interleaves them without buffering the movie.
void EncodeAll(AVFormatContext* container, Programme& programme, VideoTrack& video,
               AudioTrack* audio) {
  while (!video.done() || (audio && !audio->done())) {
    const bool videoFirst =
        !audio || audio->done() ||
        (!video.done() && av_compare_ts(video.nextTime(), video.timeBase(), audio->nextTime(),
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
  AVFormatContext* allocated = nullptr;
  Check(avformat_alloc_output_context2(&allocated, nullptr, options.format.c_str(), nullptr),
        kRefused, "no " + options.format + " container");
  Owned<AVFormatContext> container(allocated);

  VideoTrack video(container.get(), options);
  std::unique_ptr<AudioTrack> audio;
  if (options.audio != "none") {
    audio = std::make_unique<AudioTrack>(container.get(), options);
  }

  // The "file:" protocol: any name is a file name.
  Check(avio_open(&container->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE), kFailed,
        "cannot write " + options.out);
  container->max_delay = 700000;
  Check(avformat_write_header(container.get(), nullptr), kRefused,
        "the " + options.format + " container refuses these streams");

  EncodeAll(container.get(), programme, video, audio.get());
  Check(av_write_trailer(container.get()), kFailed, "writing failed");
  Check(avio_closep(&container->pb), kFailed, "writing " + options.out + " failed");
}

}  // namespace

void WriteMovie(const Options& options, Programme& programme) {
  // Named after this process: runs writing the same file do not mix.
  const std::filesystem::path partial = options.out + ".part" + std::to_string(getpid());
  try {
    Encode(options, programme, partial.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
  std::error_code error;
  std::filesystem::rename(partial, options.out, error);
  if (error) {
    std::filesystem::remove(partial, error);
    throw MovieError(kFailed, "cannot write " + options.out + ": " + error.message());
  }
}
