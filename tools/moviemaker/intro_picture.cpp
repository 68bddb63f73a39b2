#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "intro_tracks.h"
#include "movie_source.h"

namespace {

// Time stamps that jump past the movie's end by more than this (a broken
// or wrapping clock) are held there.
constexpr std::int64_t kLengthSlack = 2 * AV_TIME_BASE;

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

}  // namespace

PictureTrack::PictureTrack(AVFormatContext* container, const IntroPlan& plan, std::int64_t origin,
                           AVRational movieRate, std::int64_t length)
    : fit_(plan.fit),
      quarterTurns_(plan.quarterTurns),
      origin_(origin),
      movieFrame_(av_rescale_q(1, av_inv_q(movieRate), kMicroseconds)),
      track_(AddVideoTrack(container, plan.video)),
      lastFrame_(length > 0 ? toFrames(length + kLengthSlack) : INT64_MAX) {
  if (plan.limit > 0) {
    lastFrame_ = std::min(lastFrame_, toFrames(plan.limit));
  }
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
  held_.reset(Allocated(av_frame_alloc()));
  picture_.reset(Allocated(av_frame_alloc()));
  picture_->format = encoder->pix_fmt;
  // The movie's own way up, turned into place.
  const bool across = quarterTurns_ % 2 == 1;
  picture_->width = across ? fit_.height : fit_.width;
  picture_->height = across ? fit_.width : fit_.height;
  Check(av_frame_get_buffer(picture_.get(), 0), kFailed, "no memory for a frame");
}

void PictureTrack::take(const AVFrame* frame, AVRational timeBase) {
  std::int64_t time = frame->pts;
  if (time == AV_NOPTS_VALUE) {
    time = lastTime_ == AV_NOPTS_VALUE ? 0 : lastTime_ + movieFrame_;
  } else {
    time = av_rescale_q(time, timeBase, kMicroseconds) - origin_;
  }
  lastTime_ = time;
  // The previous picture stays until this one is due.
  if (pictured_) {
    showHeldUntil(toFrames(time));
  }
  av_frame_unref(held_.get());
  Check(av_frame_ref(held_.get(), frame), kFailed, "out of memory");
  pictured_ = true;
}

void PictureTrack::finish() {
  if (pictured_) {
    showHeldUntil(std::max(next_ + 1, toFrames(lastTime_ + movieFrame_)));
  }
}

// A picture is drawn only once an intro's frame shows it: those before the
// intro's start, or between two of its frames, cost no scaling.
void PictureTrack::showHeldUntil(std::int64_t end) {
  end = std::min(end, lastFrame_);
  if (next_ >= end) {
    return;
  }
  draw(held_.get());
  for (; next_ < end; ++next_) {
    canvas_->pts = next_;
    // The encoders take a fixed quantiser from each frame.
    canvas_->quality = track_.encoder->global_quality;
    emit_(canvas_.get());
  }
}

std::int64_t PictureTrack::toFrames(std::int64_t microseconds) const {
  return av_rescale_q(microseconds, kMicroseconds, track_.encoder->time_base);
}

void PictureTrack::draw(const AVFrame* frame) {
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
  place();
}

// Copies the scaled picture into its place on the frame, turned as asked.
void PictureTrack::place() {
  // The encoder may still hold the last frame: a copy of it is drawn on.
  Check(av_frame_make_writable(canvas_.get()), kFailed, "no memory for a frame");
  const auto format = static_cast<AVPixelFormat>(canvas_->format);
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
  std::uint8_t* at[4] = {};
  for (int plane = 0; plane < 4 && canvas_->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int x = chroma ? fit_.x >> layout->log2_chroma_w : fit_.x;
    const int y = chroma ? fit_.y >> layout->log2_chroma_h : fit_.y;
    at[plane] = canvas_->data[plane] + y * canvas_->linesize[plane] + x;
  }
  if (quarterTurns_ == 0) {
    av_image_copy(at, canvas_->linesize, const_cast<const std::uint8_t**>(picture_->data),
                  picture_->linesize, format, fit_.width, fit_.height);
    return;
  }
  for (int plane = 0; plane < 4 && at[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    TurnPlane(picture_->data[plane], picture_->linesize[plane],
              chroma ? picture_->width >> layout->log2_chroma_w : picture_->width,
              chroma ? picture_->height >> layout->log2_chroma_h : picture_->height, at[plane],
              canvas_->linesize[plane], quarterTurns_);
  }
}
