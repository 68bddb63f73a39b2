#include "movie_source.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

MovieSource::MovieSource(const std::string& path) : path_(path) {
  AVFormatContext* opened = nullptr;
  // The "file:" protocol: any name is a file name.
  checkRead(avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, nullptr));
  container_.reset(opened);
  checkRead(avformat_find_stream_info(opened, nullptr));
  video_ = findPicture();
  videoDecoder_ = openDecoder(video_, true);
  if (!videoDecoder_) {
    throw MovieError(kFailed, "cannot decode the video of " + path + " (" +
                                  avcodec_get_name(stream(video_)->codecpar->codec_id) + ")");
  }
  audio_ = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
  if (audio_ >= 0) {
    audioDecoder_ = openDecoder(audio_, false);
    if (!audioDecoder_) {
      soundLeftOut_ = std::string("cannot decode the sound of ") + path + " (" +
                      avcodec_get_name(stream(audio_)->codecpar->codec_id) + ")";
      audio_ = -1;
    }
  }
}

std::int64_t MovieSource::length() const { return std::max<std::int64_t>(container_->duration, 0); }

std::int64_t MovieSource::origin() const {
  const AVStream* picture = stream(video_);
  if (picture->start_time != AV_NOPTS_VALUE) {
    // Stream times count in the stream's own time base: 3600 at 1/90000 becomes 40000
    // microseconds.
    return av_rescale_q(picture->start_time, picture->time_base, kMicroseconds);
  }
  return container_->start_time != AV_NOPTS_VALUE ? container_->start_time : 0;
}

AVRational MovieSource::frameRate() const {
  const AVStream* picture = stream(video_);
  for (AVRational rate : {picture->avg_frame_rate, picture->r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) {
      return rate;
    }
  }
  return {25, 1};
}

int MovieSource::quarterTurns() const {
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
  // Folds the rounded quarter turns into 0 to 3: -90 degrees gives -1, then 3.
  return (static_cast<int>(std::lround(degrees / 90)) % 4 + 4) % 4;
}

bool MovieSource::interlaced() const {
  const AVFieldOrder order = stream(video_)->codecpar->field_order;
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB ||
         order == AV_FIELD_BT;
}

// Some containers (a program stream) seek by their time stamps alone and
// can land after the key frame before the target, where the decoder starts
// only at the next one: they are sought earlier and earlier until the first
// picture decoded is no later than the target. A container that cannot seek
// at all is read from its start, what comes before the target being left
// out as it is decoded.
void MovieSource::seek(std::int64_t microseconds) {
  const std::int64_t target = origin() + microseconds;
  for (std::int64_t lead = 0;; lead = std::max<std::int64_t>(2 * lead, AV_TIME_BASE)) {
    const std::int64_t at = std::max(target - lead, origin());
    const int sought = avformat_seek_file(container_.get(), -1, INT64_MIN, at, at, 0);
    if (sought < 0 && lead == 0) {
      return;
    }
    Check(sought, kFailed, "cannot seek in " + path_);
    const std::int64_t first = firstPictureTime();
    avcodec_flush_buffers(videoDecoder_.get());
    if (first == AV_NOPTS_VALUE || first <= target || at == origin()) {
      Check(avformat_seek_file(container_.get(), -1, INT64_MIN, at, at, 0), kFailed,
            "cannot seek in " + path_);
      return;
    }
  }
}

// The time of the first picture decoded from here on, in microseconds;
// AV_NOPTS_VALUE if there is none or it has no time.
std::int64_t MovieSource::firstPictureTime() {
  Owned<AVPacket> packet(Allocated(av_packet_alloc()));
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  while (av_read_frame(container_.get(), packet.get()) >= 0) {
    const bool picture = packet->stream_index == video_ &&
                         avcodec_send_packet(videoDecoder_.get(), packet.get()) >= 0 &&
                         avcodec_receive_frame(videoDecoder_.get(), frame.get()) >= 0;
    av_packet_unref(packet.get());
    if (picture) {
      const std::int64_t time = frame->best_effort_timestamp;
      return time == AV_NOPTS_VALUE ? time
                                    : av_rescale_q(time, stream(video_)->time_base, kMicroseconds);
    }
  }
  return AV_NOPTS_VALUE;
}

// A file that is there but holds no movie is told apart from one that
// cannot be read at all.
void MovieSource::checkRead(int result) const {
  if (result == AVERROR_INVALIDDATA || result == AVERROR_EOF) {
    throw MovieError(kFailed, path_ + " is not a movie FFmpeg can read");
  }
  Check(result, kFailed, "cannot read " + path_);
}

// The best video stream, a cover picture aside.
int MovieSource::findPicture() const {
  const int best = av_find_best_stream(container_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // The best stream may still be an attached cover; then the first video stream that is none is
  // taken.
  if (best >= 0 && !isCover(best)) {
    return best;
  }
  for (unsigned i = 0; i < container_->nb_streams; ++i) {
    if (stream(i)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isCover(i)) {
      return static_cast<int>(i);
    }
  }
  throw MovieError(kFailed, path_ + " has no video: an intro needs moving pictures");
}

bool MovieSource::isCover(int index) const {
  return (stream(index)->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

Owned<AVCodecContext> MovieSource::openDecoder(int index, bool threaded) const {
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
  if (threaded) {
    // As many as the decoder finds cores for, on frames or slices.
    decoder->thread_count = 0;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return decoder;
}
