#include "movie_file.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "bounds.h"
#include "ffmpeg.h"
#include "regular_file.h"

namespace winlayer::media {
namespace {

constexpr AVRational kTicks = {1, static_cast<int>(clock::kTicksPerSecond)};
constexpr clock::Ticks kDefaultFrameInterval = clock::kTicksPerSecond / 25;
// A frame rate that gives a frame more often than this, or less often than
// that, is taken for one the container does not know.
constexpr clock::Ticks kShortestFrameInterval = clock::kTicksPerSecond / 1000;
constexpr clock::Ticks kLongestFrameInterval = clock::kTicksPerSecond * 60;

// Damaged and unreadable files are reported through the results; FFmpeg's
// own lines about them would only repeat it. No single block FFmpeg takes
// may be larger than a movie of ours needs: a header may claim a table of
// gigabytes.
void SetUpFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    Ffmpeg().av_log_set_level(AV_LOG_FATAL);
    Ffmpeg().av_max_alloc(kLargestBlock);
  });
}

AVCodecContext* OpenDecoder(const AVStream* stream, const AVCodec* codec) {
  AVCodecContext* context = Ffmpeg().avcodec_alloc_context3(codec);
  if (context == nullptr) {
    return nullptr;
  }
  // One thread: FFmpeg's frame threads spend more CPU on the same work and
  // hold back the first frame.
  context->thread_count = 1;
  context->pkt_timebase = stream->time_base;
  // Pictures are never made bigger than a movie of ours may be.
  context->max_pixels = kMaxPicturePixels;
  if (Ffmpeg().avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      Ffmpeg().avcodec_open2(context, codec, nullptr) < 0) {
    Ffmpeg().avcodec_free_context(&context);
  }
  return context;
}

// The streams' own decoders, which the probing opens, are held to the same
// bound.
bool FindStreamInfo(AVFormatContext* format) {
  std::vector<AVDictionary*> options(format->nb_streams, nullptr);
  for (AVDictionary*& streamOptions : options) {
    Ffmpeg().av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
  }
  bool found = Ffmpeg().avformat_find_stream_info(format, options.data()) >= 0;
  for (AVDictionary*& streamOptions : options) {
    Ffmpeg().av_dict_free(&streamOptions);
  }
  return found;
}

OpenFailure ImpossibleSound(int rate, int channels) {
  return {Error::InvalidFormat, "it claims sound of " + std::to_string(rate) + " Hz in " +
                                    std::to_string(channels) + " channels"};
}

}  // namespace

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, bool withSound,
                                           OpenFailure& failure) {
  std::string why;
  if (LoadedFfmpeg(why) == nullptr) {
    failure = {Error::UnsupportedStream, "FFmpeg cannot be loaded: " + why};
    return nullptr;
  }
  SetUpFfmpeg();
  std::unique_ptr<MovieFile> file(new MovieFile);
  file->io_ = OpenRegularFile(path, failure);
  if (file->io_ == nullptr) {
    return nullptr;
  }
  // Probed from the content alone: without a name no extension weighs in.
  const AVInputFormat* container = nullptr;
  if (Ffmpeg().av_probe_input_buffer2(file->io_, &container, "", nullptr, 0, 0) < 0 ||
      container == nullptr) {
    failure = {Error::UnknownType, "it is not a movie"};
    return nullptr;
  }
  file->format_ = Ffmpeg().avformat_alloc_context();
  file->format_->pb = file->io_;
  if (Ffmpeg().avformat_open_input(&file->format_, "", container, nullptr) < 0) {
    failure = {Error::UnknownType, "it is not a movie"};
    return nullptr;
  }
  if (!FindStreamInfo(file->format_)) {
    failure = {Error::InvalidFormat, "its streams cannot be read"};
    return nullptr;
  }
  if (!file->openDecoders(withSound, failure)) {
    return nullptr;
  }
  return file;
}

bool MovieFile::openDecoders(bool withSound, OpenFailure& failure) {
  const AVCodec* videoCodec = nullptr;
  videoIndex_ = Ffmpeg().av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &videoCodec, 0);
  if (videoIndex_ == AVERROR_DECODER_NOT_FOUND) {
    failure = {Error::UnsupportedStream, "there is no decoder for its video"};
    return false;
  }
  // A cover picture is no movie.
  if (videoIndex_ < 0 ||
      (format_->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    failure = {Error::UnsupportedStream, "it has no video"};
    return false;
  }
  AVStream* video = format_->streams[videoIndex_];
  AVCodecContext* videoDecoder = OpenDecoder(video, videoCodec);
  if (videoDecoder == nullptr) {
    failure = {Error::UnsupportedStream, "its video cannot be decoded"};
    return false;
  }
  if (!PictureFits(videoDecoder->width, videoDecoder->height)) {
    failure = {Error::InvalidFormat, "it claims pictures of " +
                                         std::to_string(videoDecoder->width) + " x " +
                                         std::to_string(videoDecoder->height)};
    Ffmpeg().avcodec_free_context(&videoDecoder);
    return false;
  }
  AVRational rate = Ffmpeg().av_guess_frame_rate(format_, video, nullptr);
  frameInterval_ =
      rate.num > 0 && rate.den > 0 ? Ffmpeg().av_rescale_q(1, av_inv_q(rate), kTicks) : 0;
  if (frameInterval_ < kShortestFrameInterval || frameInterval_ > kLongestFrameInterval) {
    frameInterval_ = kDefaultFrameInterval;
  }
  if (video->start_time != AV_NOPTS_VALUE) {
    origin_ = BoundedTime(Ffmpeg().av_rescale_q(video->start_time, video->time_base, kTicks));
  }
  video_ = std::make_unique<StreamDecoder>(videoDecoder, video, origin_, frameInterval_);

  if (withSound) {
    // FFmpeg passes over sound that claims no rate or no channels: such a
    // file is refused like one that claims too much.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVCodecParameters* claimed = format_->streams[i]->codecpar;
      if (claimed->codec_type == AVMEDIA_TYPE_AUDIO &&
          !SoundFits(claimed->sample_rate, claimed->ch_layout.nb_channels)) {
        failure = ImpossibleSound(claimed->sample_rate, claimed->ch_layout.nb_channels);
        return false;
      }
    }
    const AVCodec* soundCodec = nullptr;
    int index =
        Ffmpeg().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, &soundCodec, 0);
    if (index >= 0) {
      AVCodecContext* soundDecoder = OpenDecoder(format_->streams[index], soundCodec);
      if (soundDecoder != nullptr &&
          !SoundFits(soundDecoder->sample_rate, soundDecoder->ch_layout.nb_channels)) {
        failure = ImpossibleSound(soundDecoder->sample_rate, soundDecoder->ch_layout.nb_channels);
        Ffmpeg().avcodec_free_context(&soundDecoder);
        return false;
      }
      if (soundDecoder != nullptr) {
        sound_ = std::make_unique<StreamDecoder>(soundDecoder, format_->streams[index], origin_, 0);
        soundIndex_ = index;
      }
    }
    if (index >= 0 && sound_ == nullptr) {
      std::fprintf(stderr, "winlayer: the movie's sound cannot be decoded: it plays silent\n");
    }
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    bool used = static_cast<int>(i) == videoIndex_ || static_cast<int>(i) == soundIndex_;
    format_->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return true;
}

MovieFile::~MovieFile() {
  video_.reset();
  sound_.reset();
  // The input was opened on our own reader, which it leaves to us.
  Ffmpeg().avformat_close_input(&format_);
  CloseRegularFile(&io_);
}

int MovieFile::width() const { return video_->context()->width; }
int MovieFile::height() const { return video_->context()->height; }
int MovieFile::soundRate() const { return sound_->context()->sample_rate; }
int MovieFile::soundChannels() const { return sound_->context()->ch_layout.nb_channels; }

clock::Ticks MovieFile::duration() const {
  const AVStream* video = format_->streams[videoIndex_];
  if (video->duration != AV_NOPTS_VALUE) {
    return BoundedTime(Ffmpeg().av_rescale_q(video->duration, video->time_base, kTicks));
  }
  if (format_->duration != AV_NOPTS_VALUE) {
    return BoundedTime(Ffmpeg().av_rescale_q(format_->duration, AV_TIME_BASE_Q, kTicks));
  }
  return 0;
}

bool MovieFile::read(AVPacket* packet, Track& track, clock::Ticks& length) {
  for (;;) {
    if (Ffmpeg().av_read_frame(format_, packet) < 0) {
      return false;
    }
    int index = packet->stream_index;
    if (index != videoIndex_ && index != soundIndex_) {
      Ffmpeg().av_packet_unref(packet);
      continue;
    }
    track = index == videoIndex_ ? Track::Video : Track::Sound;
    const AVStream* stream = format_->streams[index];
    std::int64_t& lastDts = lastDts_[static_cast<int>(track)];
    std::int64_t span = packet->duration;
    if (span <= 0 && packet->dts != AV_NOPTS_VALUE && lastDts != INT64_MIN &&
        __builtin_sub_overflow(packet->dts, lastDts, &span)) {
      span = 0;
    }
    if (packet->dts != AV_NOPTS_VALUE) {
      lastDts = packet->dts;
    }
    length = span > 0 ? BoundedTime(Ffmpeg().av_rescale_q(span, stream->time_base, kTicks)) : 0;
    return true;
  }
}

bool MovieFile::seek(clock::Ticks time) {
  const AVStream* video = format_->streams[videoIndex_];
  std::int64_t target = Ffmpeg().av_rescale_q(time + origin_, kTicks, video->time_base);
  lastDts_[0] = lastDts_[1] = INT64_MIN;
  // Indexed containers have nothing before their first key frame: then the
  // nearest one will do.
  return Ffmpeg().av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD) >= 0 ||
         Ffmpeg().avformat_seek_file(format_, videoIndex_, INT64_MIN, target, INT64_MAX, 0) >= 0;
}

StreamDecoder::StreamDecoder(AVCodecContext* context, const AVStream* stream, clock::Ticks origin,
                             clock::Ticks frameInterval)
    : context_(context), stream_(stream), origin_(origin), frameInterval_(frameInterval) {}

StreamDecoder::~StreamDecoder() { Ffmpeg().avcodec_free_context(&context_); }

void StreamDecoder::send(const AVPacket* packet) {
  // The decoder makes what it can of a damaged packet and goes on.
  damagedSent_ |= packet != nullptr && (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
  Ffmpeg().avcodec_send_packet(context_, packet);
}

bool StreamDecoder::receive(AVFrame* frame, clock::Ticks& time) {
  if (Ffmpeg().avcodec_receive_frame(context_, frame) != 0) {
    return false;
  }
  damaged_ =
      damagedSent_ || frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
  damagedSent_ = false;
  clock::Ticks step = frameInterval_;
  // Sound of a rate beyond the bound is dropped by the conversion.
  if (step == 0 && SoundFits(frame->sample_rate, frame->ch_layout.nb_channels)) {
    step = BoundedTime(Ffmpeg().av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, kTicks));
  }
  std::int64_t pts = frame->best_effort_timestamp;
  last_ = BoundedTime(pts == AV_NOPTS_VALUE
                          ? last_ + step
                          : BoundedTime(Ffmpeg().av_rescale_q(pts, stream_->time_base, kTicks)) -
                                origin_);
  time = last_;
  return true;
}

void StreamDecoder::restart(clock::Ticks time) {
  Ffmpeg().avcodec_flush_buffers(context_);
  damagedSent_ = false;
  last_ = time;
}

}  // namespace winlayer::media
