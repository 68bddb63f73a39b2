#include "movie_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "results.h"

namespace winlayer::mmstream {
namespace {

constexpr AVRational kTicks = {1, static_cast<int>(clock::kTicksPerSecond)};
constexpr clock::Ticks kDefaultFrameInterval = clock::kTicksPerSecond / 25;

// Damaged and unreadable files are reported through the results; FFmpeg's
// own lines about them would only repeat it.
void QuietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

OpenFailure ReadFailure(int error) {
  if (error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR)) {
    return {kFileNotFound, "there is no such file"};
  }
  if (error == AVERROR(EACCES) || error == AVERROR(EPERM)) {
    return {kAccessDenied, "it may not be read"};
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return {kReadFault, std::string("it cannot be read: ") + text};
}

AVCodecContext* OpenDecoder(const AVStream* stream, const AVCodec* codec) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) {
    return nullptr;
  }
  // One thread: FFmpeg's frame threads spend more CPU on the same work and
  // hold back the first frame.
  context->thread_count = 1;
  context->pkt_timebase = stream->time_base;
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
  }
  return context;
}

bool Receive(AVCodecContext* decoder, AVFrame* frame) {
  return decoder != nullptr && avcodec_receive_frame(decoder, frame) == 0;
}

}  // namespace

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, bool withSound,
                                           OpenFailure& failure) {
  QuietFfmpeg();
  std::unique_ptr<MovieFile> file(new MovieFile);
  // "file:" keeps FFmpeg from taking the name for another protocol's URL.
  int opened = avio_open2(&file->io_, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, nullptr);
  if (opened < 0) {
    failure = ReadFailure(opened);
    return nullptr;
  }
  // Probed from the content alone: without a name no extension weighs in.
  const AVInputFormat* container = nullptr;
  if (av_probe_input_buffer2(file->io_, &container, "", nullptr, 0, 0) < 0 ||
      container == nullptr) {
    failure = {kUnknownFileType, "it is not a movie"};
    return nullptr;
  }
  file->format_ = avformat_alloc_context();
  file->format_->pb = file->io_;
  if (avformat_open_input(&file->format_, "", container, nullptr) < 0) {
    failure = {kUnknownFileType, "it is not a movie"};
    return nullptr;
  }
  if (avformat_find_stream_info(file->format_, nullptr) < 0) {
    failure = {kInvalidFileFormat, "its streams cannot be read"};
    return nullptr;
  }
  if (!file->openDecoders(withSound, failure)) {
    return nullptr;
  }
  return file;
}

bool MovieFile::openDecoders(bool withSound, OpenFailure& failure) {
  const AVCodec* videoCodec = nullptr;
  videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &videoCodec, 0);
  if (videoIndex_ == AVERROR_DECODER_NOT_FOUND) {
    failure = {kUnsupportedStream, "there is no decoder for its video"};
    return false;
  }
  // A cover picture is no movie.
  if (videoIndex_ < 0 ||
      (format_->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    failure = {kUnsupportedStream, "it has no video"};
    return false;
  }
  AVStream* video = format_->streams[videoIndex_];
  video_ = OpenDecoder(video, videoCodec);
  if (video_ == nullptr || video_->width <= 0 || video_->height <= 0) {
    failure = {kUnsupportedStream, "its video cannot be decoded"};
    return false;
  }
  AVRational rate = av_guess_frame_rate(format_, video, nullptr);
  frameInterval_ = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), kTicks)
                                                : kDefaultFrameInterval;
  if (video->start_time != AV_NOPTS_VALUE) {
    origin_ = av_rescale_q(video->start_time, video->time_base, kTicks);
  }

  if (withSound) {
    const AVCodec* soundCodec = nullptr;
    int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, &soundCodec, 0);
    if (index >= 0) {
      sound_ = OpenDecoder(format_->streams[index], soundCodec);
      if (sound_ != nullptr && (sound_->sample_rate <= 0 || sound_->ch_layout.nb_channels <= 0)) {
        avcodec_free_context(&sound_);
      }
      soundIndex_ = sound_ != nullptr ? index : -1;
    }
    if (index >= 0 && sound_ == nullptr) {
      std::fprintf(stderr, "winlayer: the movie's sound cannot be decoded: it plays silent\n");
    }
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    bool used = static_cast<int>(i) == videoIndex_ || static_cast<int>(i) == soundIndex_;
    format_->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  packet_ = av_packet_alloc();
  return packet_ != nullptr;
}

MovieFile::~MovieFile() {
  av_packet_free(&packet_);
  avcodec_free_context(&video_);
  avcodec_free_context(&sound_);
  // The input was opened on our own reader, which it leaves to us.
  avformat_close_input(&format_);
  avio_closep(&io_);
}

int MovieFile::width() const { return video_->width; }
int MovieFile::height() const { return video_->height; }
int MovieFile::soundRate() const { return sound_->sample_rate; }
int MovieFile::soundChannels() const { return sound_->ch_layout.nb_channels; }

clock::Ticks MovieFile::duration() const {
  const AVStream* video = format_->streams[videoIndex_];
  if (video->duration != AV_NOPTS_VALUE) {
    return av_rescale_q(video->duration, video->time_base, kTicks);
  }
  if (format_->duration != AV_NOPTS_VALUE) {
    return av_rescale_q(format_->duration, AV_TIME_BASE_Q, kTicks);
  }
  return 0;
}

clock::Ticks MovieFile::timeOf(const AVFrame* frame, const AVStream* stream, clock::Ticks& last,
                               clock::Ticks step) const {
  std::int64_t pts = frame->best_effort_timestamp;
  last =
      pts == AV_NOPTS_VALUE ? last + step : av_rescale_q(pts, stream->time_base, kTicks) - origin_;
  return last;
}

MovieFile::Item MovieFile::next(AVFrame* frame, clock::Ticks& time) {
  for (;;) {
    // What a decoder holds comes out before more is read.
    if (Receive(video_, frame)) {
      pictureDamaged_ = damagedSent_ || frame->decode_error_flags != 0 ||
                        (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      damagedSent_ = false;
      time = timeOf(frame, format_->streams[videoIndex_], lastVideo_, frameInterval_);
      return Item::Video;
    }
    if (Receive(sound_, frame)) {
      clock::Ticks length = av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, kTicks);
      time = timeOf(frame, format_->streams[soundIndex_], lastSound_, length);
      return Item::Sound;
    }
    if (ended_) {
      return Item::End;
    }
    if (av_read_frame(format_, packet_) < 0) {
      // The end, or a rest that cannot be read: the decoders give up what
      // they still hold.
      avcodec_send_packet(video_, nullptr);
      if (sound_ != nullptr) {
        avcodec_send_packet(sound_, nullptr);
      }
      ended_ = true;
      continue;
    }
    AVCodecContext* decoder = packet_->stream_index == videoIndex_   ? video_
                              : packet_->stream_index == soundIndex_ ? sound_
                                                                     : nullptr;
    if (decoder != nullptr) {
      // The decoder makes what it can of a damaged packet and goes on.
      bool damaged = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
      damagedSent_ |= decoder == video_ && damaged;
      avcodec_send_packet(decoder, packet_);
    }
    av_packet_unref(packet_);
  }
}

bool MovieFile::seek(clock::Ticks time) {
  const AVStream* video = format_->streams[videoIndex_];
  std::int64_t target = av_rescale_q(time + origin_, kTicks, video->time_base);
  // Indexed containers have nothing before their first key frame: then the
  // nearest one will do.
  if (av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(format_, videoIndex_, INT64_MIN, target, INT64_MAX, 0) < 0) {
    return false;
  }
  avcodec_flush_buffers(video_);
  if (sound_ != nullptr) {
    avcodec_flush_buffers(sound_);
  }
  ended_ = false;
  damagedSent_ = false;
  lastVideo_ = lastSound_ = time;
  return true;
}

}  // namespace winlayer::mmstream
