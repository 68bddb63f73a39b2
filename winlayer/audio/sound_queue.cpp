/*
 * Holds sound in a ring addressed by frame number: write() adds at end_, play() reads at head_ and
 * fills gaps with silence. After reset() the first write reaching past the reset point fixes where
 * the queued range begins. Nothing here locks, so callers must serialise the calls.
 */
#include "sound_queue.h"

#include <algorithm>
#include <cstring>

namespace winlayer::audio {

SoundQueue::SoundQueue(int channels, std::int64_t capacityFrames)
    : channels_(channels),
      capacity_(capacityFrames),
      ring_(static_cast<std::size_t>(capacityFrames * channels)) {}

void SoundQueue::reset(std::int64_t head) {
  head_ = head;
  resetAt_ = head;
  anchored_ = false;
  limit_ = std::numeric_limits<std::int64_t>::max();
  start_ = end_ = 0;
}

void SoundQueue::endAt(std::int64_t end) {
  limit_ = end;
  end_ = std::max(start_, std::min(end_, end));
}

void SoundQueue::write(std::int64_t start, const float* samples, int frames) {
  if (start >= limit_) {
    return;
  }
  // Compared by the write's end: with no end set, the room before it would
  // overflow for sound before frame 0.
  if (start + frames > limit_) {
    frames = static_cast<int>(limit_ - start);
  }
  if (!anchored_) {
    // Sound wholly before the reset point leaves the queue unanchored, so a later write can still
    // set the start. After a reset at 100, 20 frames from 90 lose their first 10.
    if (start + frames <= resetAt_) {
      return;
    }
    if (start < resetAt_) {
      int before = static_cast<int>(resetAt_ - start);
      samples += before * channels_;
      frames -= before;
      start = resetAt_;
    }
    start_ = end_ = start;
    anchored_ = true;
  }
  if (frames > capacity_) {
    int dropped = frames - static_cast<int>(capacity_);
    samples += dropped * channels_;
    frames -= dropped;
    // With capacity 4, 10 frames written at 0 move the emptied queue to 6, so the last 4 keep
    // their time as [6, 10).
    start_ = end_ += dropped;
  }
  std::int64_t overflow = end_ + frames - start_ - capacity_;
  if (overflow > 0) {
    start_ += overflow;
  }
  while (frames > 0) {
    int run = static_cast<int>(runAt(end_, frames));
    std::memcpy(&ring_[slot(end_) * channels_], samples, sizeof(float) * run * channels_);
    samples += run * channels_;
    frames -= run;
    end_ += run;
  }
}

void SoundQueue::play(float* out, int frames) {
  std::int64_t stop = head_ + frames;
  // Drops sound the head has passed. The inner min keeps the bounds in order, as std::clamp
  // requires, when the head is beyond end_.
  start_ = std::clamp(start_, std::min(head_, end_), end_);
  std::int64_t frame = head_;
  while (frame < stop) {
    // For 40 frames from head 100 with [110, 130) queued: silence to 110, sound to 130, silence to
    // 140.
    bool queued = frame >= start_ && frame < end_;
    std::int64_t until =
        queued ? std::min(end_, stop) : (frame < start_ ? std::min(start_, stop) : stop);
    std::int64_t count = queued ? runAt(frame, until - frame) : until - frame;
    float* to = out + (frame - head_) * channels_;
    if (queued) {
      std::memcpy(to, &ring_[slot(frame) * channels_], sizeof(float) * count * channels_);
      start_ = frame + count;
    } else {
      std::fill(to, to + count * channels_, 0.0f);
    }
    frame += count;
  }
  head_ = stop;
}

}  // namespace winlayer::audio
