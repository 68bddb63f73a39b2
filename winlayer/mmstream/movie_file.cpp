/*
 * Opens a movie with FFmpeg, picks its video and, if wanted, its sound, and turns their packets
 * into frames with stream times. Open sets up the input and openDecoders the streams; after that
 * read delivers packets with their track, and a StreamDecoder takes them through send and gives
 * frames back through receive. Times are clock ticks counted from the video's start time, which
 * both decoders subtract. A seek moves the reading alone, so the decoders also need restart before
 * they get packets from the new place.
 */
#include "movie_file.h"

#include <algorithm>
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
// Used when no frame rate can be guessed: 400,000 ticks of 100 ns, or 40 ms a picture.
constexpr clock::Ticks kDefaultFrameInterval = clock::kTicksPerSecond / 25;

// Damaged and unreadable files are reported through the results; FFmpeg's
// own lines about them would only repeat it.
void QuietFfmpeg() {
  // FFmpeg's log level is global to the process, so setting it once covers later files too.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// A missing file and a forbidden one get results of their own; other errors become a read fault
// that carries FFmpeg's text.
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
  // Tells the decoder the unit of the packets' timestamps, which it needs when it adjusts them
  // itself, as for trimmed sound.
  context->pkt_timebase = stream->time_base;
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0) {
    // This also sets context to null, so the return below reports the failure.
    avcodec_free_context(&context);
  }
  return context;
}

}  // namespace

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, bool withSound,
                                           OpenFailure& failure) {
  QuietFfmpeg();
  // From here on an early return destroys file, and its destructor closes whatever has been opened
  // by then.
  std::unique_ptr<MovieFile> file(new MovieFile);
  // "file:" keeps FFmpeg from taking the name for another protocol's URL.
  int opened = avio_open2(&file->io_, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, nullptr);
  if (opened < 0) {
    failure = ReadFailure(opened);
    return nullptr;
  }
  // Probed from the content alone: without a name no extension weighs in.
  const AVInputFormat* container = nullptr;
  // The probe puts the bytes it read back into io_, so the container is still read from its
  // beginning.
  if (av_probe_input_buffer2(file->io_, &container, "", nullptr, 0, 0) < 0 ||
      container == nullptr) {
    failure = {kUnknownFileType, "it is not a movie"};
    return nullptr;
  }
  file->format_ = avformat_alloc_context();
  // With pb set beforehand, avformat_open_input reads from io_ and does not open anything by name.
  // If it fails, it frees the context and sets format_ to null, so the destructor has only io_
  // left to close.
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
  // Video that exists but has no decoder is told apart from a file without video, so that the
  // reason is accurate.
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
  AVCodecContext* videoDecoder = OpenDecoder(video, videoCodec);
  if (videoDecoder == nullptr || videoDecoder->width <= 0 || videoDecoder->height <= 0) {
    // Also reached with a null decoder, which avcodec_free_context accepts.
    avcodec_free_context(&videoDecoder);
    failure = {kUnsupportedStream, "its video cannot be decoded"};
    return false;
  }
  AVRational rate = av_guess_frame_rate(format_, video, nullptr);
  // A picture lasts the inverse of the rate: 30000/1001 pictures a second give 333,667 ticks.
  frameInterval_ = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), kTicks)
                                                : kDefaultFrameInterval;
  if (video->start_time != AV_NOPTS_VALUE) {
    // Must be known before the decoders are made, as they receive its value. Sound uses the
    // video's origin too, which keeps its offset: sound that starts 0.1 s after the first picture
    // begins at 1,000,000 ticks.
    origin_ = av_rescale_q(video->start_time, video->time_base, kTicks);
  }
  video_ = std::make_unique<StreamDecoder>(videoDecoder, video, origin_, frameInterval_);

  if (withSound) {
    const AVCodec* soundCodec = nullptr;
    // Passing the video's index makes FFmpeg prefer sound that belongs to the same program as the
    // video.
    int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, &soundCodec, 0);
    if (index >= 0) {
      AVCodecContext* soundDecoder = OpenDecoder(format_->streams[index], soundCodec);
      if (soundDecoder != nullptr &&
          (soundDecoder->sample_rate <= 0 || soundDecoder->ch_layout.nb_channels <= 0)) {
        avcodec_free_context(&soundDecoder);
      }
      if (soundDecoder != nullptr) {
        // An interval of 0 makes receive work out the step from the samples in each piece of
        // sound.
        sound_ = std::make_unique<StreamDecoder>(soundDecoder, format_->streams[index], origin_, 0);
        soundIndex_ = index;
      }
    }
    // Sound that cannot be decoded does not fail the opening; soundIndex_ stays unset and its
    // packets are discarded below.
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
  // The decoders hold pointers to streams that format_ owns, so they go before it.
  video_.reset();
  sound_.reset();
  // The input was opened on our own reader, which it leaves to us.
  avformat_close_input(&format_);
  avio_closep(&io_);
}

int MovieFile::width() const { return video_->context()->width; }
int MovieFile::height() const { return video_->context()->height; }
// Both sound getters dereference sound_, so they may be called only for a movie that has sound.
int MovieFile::soundRate() const { return sound_->context()->sample_rate; }
int MovieFile::soundChannels() const { return sound_->context()->ch_layout.nb_channels; }

// The video stream's own duration is preferred; the container's, kept in FFmpeg's AV_TIME_BASE
// units, is the fallback, and 0 means that neither is known.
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

// On true the caller owns the packet's reference and must unref it. False covers the end of the
// file and a read error alike.
bool MovieFile::read(AVPacket* packet, Track& track, clock::Ticks& length) {
  for (;;) {
    if (av_read_frame(format_, packet) < 0) {
      return false;
    }
    int index = packet->stream_index;
    if (index != videoIndex_ && index != soundIndex_) {
      av_packet_unref(packet);
      continue;
    }
    track = index == videoIndex_ ? Track::Video : Track::Sound;
    const AVStream* stream = format_->streams[index];
    std::int64_t& lastDts = lastDts_[static_cast<int>(track)];
    std::int64_t span = packet->duration;
    // Without a duration, the distance from the track's previous dts is used: 80 after 40 in a
    // 1/1000 time base gives 400,000 ticks. A dts that goes backwards counts as 0, and so does a
    // packet with no earlier dts to measure from.
    if (span <= 0 && packet->dts != AV_NOPTS_VALUE && lastDts != INT64_MIN) {
      span = std::max<std::int64_t>(packet->dts - lastDts, 0);
    }
    if (packet->dts != AV_NOPTS_VALUE) {
      lastDts = packet->dts;
    }
    length = span > 0 ? av_rescale_q(span, stream->time_base, kTicks) : 0;
    return true;
  }
}

bool MovieFile::seek(clock::Ticks time) {
  const AVStream* video = format_->streams[videoIndex_];
  std::int64_t target = av_rescale_q(time + origin_, kTicks, video->time_base);
  // Otherwise the first packet after the jump could be measured against one from before it and get
  // a huge length.
  lastDts_[0] = lastDts_[1] = INT64_MIN;
  // Indexed containers have nothing before their first key frame: then the
  // nearest one will do.
  return av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD) >= 0 ||
         avformat_seek_file(format_, videoIndex_, INT64_MIN, target, INT64_MAX, 0) >= 0;
}

StreamDecoder::StreamDecoder(AVCodecContext* context, const AVStream* stream, clock::Ticks origin,
                             clock::Ticks frameInterval)
    : context_(context), stream_(stream), origin_(origin), frameInterval_(frameInterval) {}

StreamDecoder::~StreamDecoder() { avcodec_free_context(&context_); }

void StreamDecoder::send(const AVPacket* packet) {
  // The decoder makes what it can of a damaged packet and goes on.
  damagedSent_ |= packet != nullptr && (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
  // A null packet starts draining. Waiting frames should be taken with receive first, since a full
  // decoder turns the packet down and that result is not passed on.
  avcodec_send_packet(context_, packet);
}

bool StreamDecoder::receive(AVFrame* frame, clock::Ticks& time) {
  if (avcodec_receive_frame(context_, frame) != 0) {
    return false;
  }
  // Damage noted by send is charged to the next frame that comes out, even if the decoder's delay
  // means that it stems from an earlier packet; then the note is cleared.
  damaged_ =
      damagedSent_ || frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
  damagedSent_ = false;
  clock::Ticks step = frameInterval_;
  // For sound the step is the piece's own length: 1024 samples at 48,000 Hz make 213,333 ticks.
  if (step == 0 && frame->sample_rate > 0) {
    step = av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, kTicks);
  }
  std::int64_t pts = frame->best_effort_timestamp;
  // A frame without a timestamp follows the last one by a step: after 400,000 with a step of
  // 400,000 it gets 800,000.
  last_ = pts == AV_NOPTS_VALUE ? last_ + step
                                : av_rescale_q(pts, stream_->time_base, kTicks) - origin_;
  time = last_;
  return true;
}

void StreamDecoder::restart(clock::Ticks time) {
  // The flush drops frames from before the jump and ends draining, so packets can be sent again
  // even after the end was reached.
  avcodec_flush_buffers(context_);
  damagedSent_ = false;
  // The base for a first frame without a timestamp, which then gets time plus one step.
  last_ = time;
}

}  // namespace winlayer::mmstream
