#include "frame_stage.h"

namespace {

// Frames handed over and not yet taken, at most: enough to even out the
// decoder's bursts (its threads deliver several frames at once), few
// enough to keep the sound's packets close to the pictures'.
constexpr std::size_t kQueued = 8;

}  // namespace

FrameStage::FrameStage(std::function<void(AVFrame*)> work) : work_(std::move(work)) {
  thread_ = std::thread(&FrameStage::run, this);
}

FrameStage::~FrameStage() { stop(); }

bool FrameStage::give(const AVFrame* frame) {
  Owned<AVFrame> copy(Allocated(av_frame_clone(frame)));
  std::unique_lock<std::mutex> held(lock_);
  changed_.wait(held, [&] { return frames_.size() < kQueued || failure_ || stopping_; });
  if (failure_ || stopping_) {
    return false;
  }
  frames_.push_back(std::move(copy));
  changed_.notify_all();
  return true;
}

void FrameStage::finish() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ended_ = true;
    changed_.notify_all();
  }
  thread_.join();
  // Joined: the thread wrote it before it ended.
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void FrameStage::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

// The next frame; nullptr at the end; nothing when told to stop.
std::optional<Owned<AVFrame>> FrameStage::next() {
  std::unique_lock<std::mutex> held(lock_);
  changed_.wait(held, [&] { return !frames_.empty() || ended_ || stopping_; });
  if (stopping_) {
    return std::nullopt;
  }
  if (frames_.empty()) {
    return Owned<AVFrame>();
  }
  Owned<AVFrame> frame = std::move(frames_.front());
  frames_.pop_front();
  changed_.notify_all();
  return frame;
}

void FrameStage::run() {
  try {
    for (;;) {
      std::optional<Owned<AVFrame>> frame = next();
      if (!frame) {
        return;
      }
      work_(frame->get());
      if (!*frame) {
        return;
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> held(lock_);
    failure_ = std::current_exception();
    changed_.notify_all();
  }
}
