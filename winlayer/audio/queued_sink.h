// What both sinks share: the sound ahead of the play head in a queue on
// the stream's timeline, guarded by the sink's mutex.
#pragma once

#include "sink.h"
#include "runtime/locks.h"
#include "sound_queue.h"

namespace winlayer::audio {

class QueuedSink : public Sink {
 public:
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }

  void write(clock::Ticks start, const float* samples, int frames) override {
    MutexLock lock(mutex_);
    queue_.write(FramesAt(start, rate_), samples, frames);
    takeDue();
  }

  bool hasRoom(clock::Ticks start, int frames) override {
    MutexLock lock(mutex_);
    takeDue();
    return queue_.hasRoom(FramesAt(start, rate_), frames);
  }

  clock::Ticks roomAt(clock::Ticks start, int frames) override {
    MutexLock lock(mutex_);
    return TimeReaching(queue_.roomFrom(FramesAt(start, rate_), frames), rate_);
  }

  void endAt(clock::Ticks end) override {
    MutexLock lock(mutex_);
    queue_.endAt(FramesAt(end, rate_));
  }

 protected:
  // The format the sound comes in, and an empty queue for it.
  void setFormat(int rate, int channels) {
    rate_ = rate;
    channels_ = channels;
    MutexLock lock(mutex_);
    queue_ = SoundQueue(channels, static_cast<std::int64_t>(rate) * kQueueSeconds,
                        static_cast<std::int64_t>(rate) * kToleranceMilliseconds / 1000);
  }

  // Takes what the play head has passed from the queue, with the mutex
  // held, before sound is queued or room asked for; a device that pulls the
  // sound itself has nothing to do here.
  virtual void takeDue() REQUIRES(mutex_) {}

  // Set as the sink opens, before any other thread sees it.
  int rate_ = 0;
  int channels_ = 0;
  Mutex mutex_;
  SoundQueue queue_ GUARDED_BY(mutex_){1, 1};
};

}  // namespace winlayer::audio
