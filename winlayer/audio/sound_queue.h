// Decoded sound waiting to be played, laid on the stream's timeline in
// frames (one sample per channel): frame f plays at stream time f / rate.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace winlayer::audio {

class SoundQueue {
 public:
  // A write that starts within toleranceFrames of where the queue ends
  // follows on from there.
  SoundQueue(int channels, std::int64_t capacityFrames, std::int64_t toleranceFrames = 0);

  // Empties the queue and puts the head at frame head.
  void reset(std::int64_t head);

  // Queues frames of interleaved samples at their own frame start, so that
  // sound keeps the time it is stamped with: what lies before the reset's
  // head goes; after the first write, a gap before start is queued as
  // silence, and what overlaps sound already queued goes. A write that
  // starts within the tolerance of the queue's end follows on from there
  // instead, so that stamps rounded by a container, or a resampler's delay,
  // cost no click. When more is queued than the queue holds, the oldest
  // sound goes.
  void write(std::int64_t start, const float* samples, int frames);

  // The sound ends at frame end: what is queued from there goes, and later
  // writes stop short of it, until the next reset.
  void endAt(std::int64_t end);

  // Plays frames from the head into out as a sound device does: silence
  // where nothing is queued, and sound that was not there when its time
  // came is dropped, so that what follows keeps its time.
  void play(float* out, int frames);

  // Takes everything queued before frame end, late or not, handing each run
  // to take(samples, frames), and moves the head there.
  template <class Take>
  void takeUpTo(std::int64_t end, Take take) {
    while (start_ < end_ && start_ < end) {
      int run = static_cast<int>(runAt(start_, std::min(end_, end) - start_));
      take(&ring_[slot(start_) * channels_], run);
      start_ += run;
    }
    head_ = std::max(head_, end);
  }

  // Whether a write of frames at start fits without dropping sound not yet
  // played (always for an empty queue).
  bool hasRoom(std::int64_t start, int frames) const {
    return queuedFrames() == 0 || reach(start, frames) - start_ <= capacity_;
  }
  // The head's frame from which that write fits: once what is queued has
  // been played far enough, or all of it for more than the queue holds.
  std::int64_t roomFrom(std::int64_t start, int frames) const {
    return std::min(end_, reach(start, frames) - capacity_);
  }
  std::int64_t head() const { return head_; }
  std::int64_t queuedFrames() const { return end_ - start_; }

 private:
  // Where a write stamped start begins.
  std::int64_t placed(std::int64_t start) const;
  // Where the queue would end after that write.
  std::int64_t reach(std::int64_t start, int frames) const {
    return std::max(placed(start) + frames, end_);
  }
  // Queues frames at the end; null samples are silence.
  void append(const float* samples, std::int64_t frames);
  std::int64_t slot(std::int64_t frame) const { return frame % capacity_; }
  // How many of count frames from frame lie before the ring wraps.
  std::int64_t runAt(std::int64_t frame, std::int64_t count) const {
    return std::min(count, capacity_ - slot(frame));
  }

  int channels_;
  std::int64_t capacity_;
  std::int64_t tolerance_;
  std::vector<float> ring_;
  std::int64_t head_ = 0;
  std::int64_t resetAt_ = 0;
  bool anchored_ = false;
  std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
  // Queued frames: [start_, end_).
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
};

}  // namespace winlayer::audio
