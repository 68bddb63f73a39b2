// The silent sink: its play head runs on the time source, and it takes the
// queued sound as the head passes it. Sound that was late is taken as soon
// as it comes, so what it has taken depends only on the stream's timeline.
#include <algorithm>

#include "queued_sink.h"
#include "runtime/locks.h"
#include "winlayer/stream.h"

namespace winlayer::audio {
namespace {

constexpr int kHistorySeconds = 2;

// The last seconds of sound taken, for tests to listen to: kept as it
// came, mixed to mono only when asked for, since every sample passes here.
class History {
 public:
  History(std::int64_t frames, int channels)
      : ring_(static_cast<std::size_t>(frames) * channels), channels_(channels) {}

  void add(const float* samples, int frames) {
    if (ring_.empty()) {
      return;
    }
    std::size_t left = static_cast<std::size_t>(std::max(frames, 0)) * channels_;
    filled_ = std::min(filled_ + left, ring_.size());
    while (left > 0) {
      std::size_t part = std::min(left, ring_.size() - next_);
      std::copy_n(samples, part, ring_.begin() + static_cast<std::ptrdiff_t>(next_));
      samples += part;
      left -= part;
      next_ = (next_ + part) % ring_.size();
    }
  }

  std::vector<float> last(int frames) const {
    if (ring_.empty()) {
      return {};
    }
    std::size_t count =
        std::min(filled_ / channels_, static_cast<std::size_t>(std::max(frames, 0)));
    std::vector<float> mixed(count);
    std::size_t start = next_ + ring_.size() - count * channels_;
    for (std::size_t i = 0; i < count; ++i) {
      float sum = 0;
      for (std::size_t channel = 0; channel < channels_; ++channel) {
        sum += ring_[(start + i * channels_ + channel) % ring_.size()];
      }
      mixed[i] = sum / static_cast<float>(channels_);
    }
    return mixed;
  }

 private:
  std::vector<float> ring_;
  std::size_t channels_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;  // samples, not frames
};

class NullSink;

struct Registry {
  Mutex mutex;
  NullSink* latest GUARDED_BY(mutex) = nullptr;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

class NullSink : public QueuedSink {
 public:
  NullSink(int rate, int channels, clock::TimeSource& source)
      : watch_(source), history_(static_cast<std::int64_t>(rate) * kHistorySeconds, channels) {
    setFormat(rate, channels);
    MutexLock lock(TheRegistry().mutex);
    TheRegistry().latest = this;
  }

  ~NullSink() override {
    MutexLock lock(TheRegistry().mutex);
    if (TheRegistry().latest == this) {
      TheRegistry().latest = nullptr;
    }
  }

  void play() override {
    MutexLock lock(mutex_);
    watch_.start();
  }

  void pause() override {
    MutexLock lock(mutex_);
    takeDue();
    watch_.stop();
  }

  void reset(clock::Ticks position) override {
    MutexLock lock(mutex_);
    watch_.set(position);
    queue_.reset(FramesAt(position, rate_));
  }

  clock::Ticks position() override {
    MutexLock lock(mutex_);
    takeDue();
    return watch_.position();
  }

  NullSoundState state(int recentFrames) {
    MutexLock lock(mutex_);
    takeDue();
    return NullSoundState{true, rate_, channels_, taken_, history_.last(recentFrames)};
  }

 private:
  void takeDue() override REQUIRES(mutex_) {
    // Called back within takeUpTo, with the mutex held.
    queue_.takeUpTo(FramesAt(watch_.position(), rate_), [&](const float* samples, int frames) {
      mutex_.assertHeld();
      taken_ += frames;
      history_.add(samples, frames);
    });
  }

  clock::Stopwatch watch_ GUARDED_BY(mutex_);
  History history_ GUARDED_BY(mutex_);
  std::int64_t taken_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::unique_ptr<Sink> MakeNullSink(int rate, int channels, clock::TimeSource& source) {
  return std::make_unique<NullSink>(rate, channels, source);
}

}  // namespace winlayer::audio

namespace winlayer {

NullSoundState NullSoundOutput(int recentFrames) {
  audio::Registry& registry = audio::TheRegistry();
  MutexLock lock(registry.mutex);
  return registry.latest == nullptr ? NullSoundState{} : registry.latest->state(recentFrames);
}

}  // namespace winlayer
