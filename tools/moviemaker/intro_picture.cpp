/*
 * Maps the movie's picture times to a constant frame rate. take() holds one picture back until the
 * next one's time is known, then passes it to the show_ callback for the intro's frames in
 * between; finish() does this for the last one. Drawn pictures come back through encode(), which
 * repeats them as often as needed.
 */
#include <algorithm>

#include "intro_tracks.h"
#include "movie_source.h"

namespace {

// Time stamps that jump past the movie's end by more than this (a broken
// or wrapping clock) are held there.
constexpr std::int64_t kLengthSlack = 2 * AV_TIME_BASE;

}  // namespace

// lastFrame_ is set through toFrames(), which needs track_'s encoder, so track_ must stay declared
// before it.
PictureTrack::PictureTrack(AVFormatContext* container, const IntroPlan& plan, std::int64_t origin,
                           AVRational movieRate, std::int64_t length)
    : origin_(origin),
      movieFrame_(av_rescale_q(1, av_inv_q(movieRate), kMicroseconds)),
      track_(AddVideoTrack(container, plan.video)),
      held_(Allocated(av_frame_alloc())),
      lastFrame_(length > 0 ? toFrames(length + kLengthSlack) : INT64_MAX) {
  if (plan.limit > 0) {
    lastFrame_ = std::min(lastFrame_, toFrames(plan.limit));
  }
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
    // Even a very short last picture gets one frame, unless lastFrame_ forbids it.
    showHeldUntil(std::max(next_ + 1, toFrames(lastTime_ + movieFrame_)));
  }
}

void PictureTrack::encode(AVFormatContext* container, AVFrame* drawn, std::int64_t first,
                          std::int64_t count) {
  if (!drawn) {
    track_.encode(container, nullptr);
    return;
  }
  // The encoders take a fixed quantiser from each frame.
  drawn->quality = track_.encoder->global_quality;
  for (std::int64_t frame = first; frame < first + count; ++frame) {
    drawn->pts = frame;
    track_.encode(container, drawn);
  }
}

std::int64_t PictureTrack::toFrames(std::int64_t microseconds) const {
  return av_rescale_q(microseconds, kMicroseconds, track_.encoder->time_base);
}

// At 25 fps, with next_ at 3 and a new picture due at 200000 µs, the held one covers frames 3 and
// 4. An end at or before next_ draws nothing, which drops surplus pictures.
void PictureTrack::showHeldUntil(std::int64_t end) {
  end = std::min(end, lastFrame_);
  if (next_ < end) {
    show_(held_.get(), next_, end - next_);
    next_ = end;
  }
}
