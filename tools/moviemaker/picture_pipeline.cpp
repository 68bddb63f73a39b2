#include "picture_pipeline.h"

PicturePipeline::PicturePipeline(PictureTrack& track, AVFormatContext* container,
                                 std::mutex& writing, AVRational timeBase, bool interlaced)
    : track_(track),
      container_(container),
      timeBase_(timeBase),
      interlaced_(interlaced),
      encoding_([this](AVFrame* frame) { encode(frame); }),
      scaling_([this](AVFrame* frame) { scale(frame); }) {
  track_.shareWriting(writing);
  track_.emitTo([this](const AVFrame* frame) {
    if (!encoding_.give(frame)) {
      throw StageStopped();
    }
  });
}

void PicturePipeline::finish() {
  std::exception_ptr failure;
  try {
    scaling_.finish();
  } catch (...) {
    failure = std::current_exception();
  }
  // What the encoding failed with comes first: the scaling stopped for it.
  encoding_.finish();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// A frame goes through the deinterlacer from the first that needs it on.
void PicturePipeline::scale(AVFrame* frame) {
  auto take = [this](const AVFrame* whole) {
    track_.take(whole, deinterlacer_ ? deinterlacer_->timeBase() : timeBase_);
  };
  if (!frame) {
    if (deinterlacer_) {
      deinterlacer_->filter(nullptr, take);
    }
    track_.finish();
    return;
  }
  frame->pts = frame->best_effort_timestamp;
  if (!deinterlacer_ && (interlaced_ || frame->interlaced_frame)) {
    deinterlacer_.emplace(frame, timeBase_);
  }
  if (deinterlacer_) {
    deinterlacer_->filter(frame, take);
  } else {
    take(frame);
  }
}

void PicturePipeline::encode(AVFrame* frame) { track_.encode(container_, frame); }
