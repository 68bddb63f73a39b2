#include "picture_pipeline.h"

#include <algorithm>

#include "picture_drawer.h"

namespace {

// Decoded frames handed over and not yet timed, at most: enough to even
// out the decoder's bursts (its threads deliver several frames at once),
// few enough to keep the sound's packets close to the pictures'.
constexpr std::size_t kDecoded = 8;
// Frames waiting for each drawing thread, and drawn and waiting for the
// encoder.
constexpr std::size_t kEachDrawing = 2;

// Scaling a 1080p frame takes about twice as long as decoding one: a few
// threads draw, as many as leave cores to the decoder's.
std::size_t DrawingThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 3, 1, 4);
}

// Thrown where a thread cannot hand on: another failed, and says why.
struct Stopped {};

}  // namespace

PicturePipeline::PicturePipeline(PictureTrack& track, AVFormatContext* container,
                                 std::mutex& writing, AVRational timeBase, bool interlaced,
                                 const PictureFit& fit, int quarterTurns)
    : track_(track),
      container_(container),
      timeBase_(timeBase),
      interlaced_(interlaced),
      fit_(fit),
      quarterTurns_(quarterTurns),
      decoded_(kDecoded) {
  track_.shareWriting(writing);
  track_.showTo([this](const AVFrame* frame, std::int64_t first, std::int64_t count) {
    show(frame, first, count);
  });
  const std::size_t drawing = DrawingThreads();
  for (std::size_t i = 0; i < drawing; ++i) {
    toDraw_.push_back(std::make_unique<BoundedQueue<Shown>>(kEachDrawing));
    drawn_.push_back(std::make_unique<BoundedQueue<Shown>>(kEachDrawing));
  }
  threads_.emplace_back(&PicturePipeline::encode, this);
  for (std::size_t i = 0; i < drawing; ++i) {
    threads_.emplace_back(&PicturePipeline::draw, this, i);
  }
  threads_.emplace_back(&PicturePipeline::time, this);
}

PicturePipeline::~PicturePipeline() {
  stopAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

bool PicturePipeline::give(const AVFrame* frame) {
  return decoded_.push(Owned<AVFrame>(Allocated(av_frame_clone(frame))));
}

void PicturePipeline::finish() {
  decoded_.push(nullptr);
  for (std::thread& thread : threads_) {
    thread.join();
  }
  std::lock_guard<std::mutex> held(failureLock_);
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

// Times each decoded frame; at the end tells every drawing thread.
void PicturePipeline::time() {
  try {
    for (;;) {
      std::optional<Owned<AVFrame>> frame = decoded_.pop();
      if (!frame) {
        return;
      }
      if (!*frame) {
        break;
      }
      timeFrame(frame->get());
    }
    if (deinterlacer_) {
      deinterlacer_->filter(
          nullptr, [this](const AVFrame* whole) { track_.take(whole, deinterlacer_->timeBase()); });
    }
    track_.finish();
    for (auto& queue : toDraw_) {
      queue->push(Shown{});
    }
  } catch (const Stopped&) {
  } catch (...) {
    fail();
  }
}

// A frame goes through the deinterlacer from the first that needs it on.
void PicturePipeline::timeFrame(AVFrame* frame) {
  frame->pts = frame->best_effort_timestamp;
  if (!deinterlacer_ && (interlaced_ || frame->interlaced_frame)) {
    deinterlacer_.emplace(frame, timeBase_);
  }
  if (!deinterlacer_) {
    track_.take(frame, timeBase_);
    return;
  }
  deinterlacer_->filter(
      frame, [this](const AVFrame* whole) { track_.take(whole, deinterlacer_->timeBase()); });
}

// The drawing threads take the frames to be shown in turn.
void PicturePipeline::show(const AVFrame* frame, std::int64_t first, std::int64_t count) {
  Shown shown{Owned<AVFrame>(Allocated(av_frame_clone(frame))), first, count};
  if (!toDraw_[handedOut_++ % toDraw_.size()]->push(std::move(shown))) {
    throw Stopped();
  }
}

void PicturePipeline::draw(std::size_t worker) {
  try {
    PictureDrawer drawer(fit_, quarterTurns_, track_.encoder());
    for (;;) {
      std::optional<Shown> shown = toDraw_[worker]->pop();
      if (!shown) {
        return;
      }
      if (shown->frame) {
        shown->frame = drawer.draw(shown->frame.get());
      }
      const bool end = !shown->frame;
      if (!drawn_[worker]->push(std::move(*shown)) || end) {
        return;
      }
    }
  } catch (...) {
    fail();
  }
}

// Takes the drawn frames in the turns they were handed out in.
void PicturePipeline::encode() {
  try {
    for (std::size_t next = 0;; ++next) {
      std::optional<Shown> drawn = drawn_[next % drawn_.size()]->pop();
      if (!drawn) {
        return;
      }
      track_.encode(container_, drawn->frame.get(), drawn->first, drawn->count);
      if (!drawn->frame) {
        return;
      }
    }
  } catch (...) {
    fail();
  }
}

// Keeps the first failure and stops every thread.
void PicturePipeline::fail() {
  {
    std::lock_guard<std::mutex> held(failureLock_);
    if (!failure_) {
      failure_ = std::current_exception();
    }
  }
  stopAll();
}

void PicturePipeline::stopAll() {
  decoded_.stop();
  for (auto& queue : toDraw_) {
    queue->stop();
  }
  for (auto& queue : drawn_) {
    queue->stop();
  }
}
