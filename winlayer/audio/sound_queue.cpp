/*
 * Keeps queued sound in a ring where a frame's slot is its absolute number modulo the capacity, so
 * reading and writing share no cursor beyond the queued range. A write is placed, trimmed to what
 * is new and before the limit, then appended; play copies it out and advances the head. Nothing
 * here locks, so callers must serialize the calls.
 */
#include "sound_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace winlayer::audio {

SoundQueue::SoundQueue(int channels, std::int64_t capacityFrames, std::int64_t toleranceFrames)
    : channels_(channels),
      capacity_(capacityFrames),
      tolerance_(toleranceFrames),
      ring_(static_cast<std::size_t>(capacityFrames * channels)) {}

void SoundQueue::reset(std::int64_t head) {
  head_ = head;
  // Stays put while play moves head_: a first write arriving late is trimmed only to this frame,
  // and play drops the overdue part.
  resetAt_ = head;
  anchored_ = false;
  limit_ = std::numeric_limits<std::int64_t>::max();
  start_ = end_ = 0;
}

void SoundQueue::endAt(std::int64_t end) {
  limit_ = end;
  // An end before start_ empties the queue rather than making its length negative.
  end_ = std::max(start_, std::min(end_, end));
}

// With a tolerance of 192 and the queue ending at 1000, a start of 1100 or 900 becomes 1000, while
// 1200 stays and leaves a gap.
std::int64_t SoundQueue::placed(std::int64_t start) const {
  return anchored_ && std::abs(start - end_) <= tolerance_ ? end_ : start;
}

void SoundQueue::write(std::int64_t start, const float* samples, int frames) {
  std::int64_t at = placed(start);
  // Compared by the write's end: with no end set, the room before it would
  // overflow for sound before frame 0.
  std::int64_t stop = std::min(at + frames, limit_);
  // Until the first write end_ is a mere 0, so the reset's frame is the bound.
  std::int64_t from = std::max(at, anchored_ ? end_ : resetAt_);
  if (from >= stop) {
    return;
  }
  samples += (from - at) * channels_;
  if (!anchored_ || (from > end_ && queuedFrames() == 0)) {
    // Nothing queued to keep: what plays before from is silence anyway.
    start_ = end_ = from;
    anchored_ = true;
  } else if (from > end_) {
    append(nullptr, from - end_);
  }
  append(samples, stop - from);
}

void SoundQueue::append(const float* samples, std::int64_t frames) {
  if (frames > capacity_) {
    std::int64_t dropped = frames - capacity_;
    if (samples != nullptr) {
      samples += dropped * channels_;
    }
    frames -= dropped;
    // Empties the queue past the skipped frames: capacity 100, end 50 and 130 new frames leave 80
    // to 180 queued.
    start_ = end_ += dropped;
  }
  std::int64_t overflow = end_ + frames - start_ - capacity_;
  if (overflow > 0) {
    start_ += overflow;
  }
  while (frames > 0) {
    std::int64_t run = runAt(end_, frames);
    float* to = &ring_[slot(end_) * channels_];
    if (samples != nullptr) {
      std::memcpy(to, samples, sizeof(float) * run * channels_);
      samples += run * channels_;
    } else {
      std::fill(to, to + run * channels_, 0.0f);
    }
    frames -= run;
    end_ += run;
  }
}

void SoundQueue::play(float* out, int frames) {
  std::int64_t stop = head_ + frames;
  // The inner min keeps the bounds ordered once the head has passed end_.
  start_ = std::clamp(start_, std::min(head_, end_), end_);
  std::int64_t frame = head_;
  while (frame < stop) {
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
