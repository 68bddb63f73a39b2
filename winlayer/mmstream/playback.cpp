#include "playback.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

#include <mmstream.h>

#include "results.h"

namespace winlayer::mmstream {
namespace {

// Enough to ride out the decoder's hiccups, few enough to stay small.
constexpr int kQueuedFrames = 4;
// A seek that lands after its target starts again this much earlier, then
// twice and four times as much.
constexpr clock::Ticks kSeekBackoff = clock::kTicksPerSecond;
constexpr int kSeekRetries = 3;
constexpr clock::Ticks kBeforeTheStart = -clock::kTicksPerSecond;
constexpr int kMaxSoundChannels = 2;

}  // namespace

std::shared_ptr<Playback> Playback::Open(const std::string& path, bool withSound,
                                         OpenFailure& failure) {
  std::unique_ptr<MovieFile> file = MovieFile::Open(path, withSound, failure);
  if (!file) {
    return nullptr;
  }
  clock::TimeSource& source = clock::CurrentTimeSource();
  std::unique_ptr<audio::Sink> sink;
  if (file->hasSound()) {
    sink = audio::OpenSink(file->soundRate(), std::min(file->soundChannels(), kMaxSoundChannels),
                           source);
  }
  std::shared_ptr<Playback> playback(new Playback(std::move(file), std::move(sink), source));
  if (!playback->decodeFirstFrame(failure)) {
    return nullptr;
  }
  playback->thread_ = std::thread(&Playback::decodeLoop, playback.get());
  return playback;
}

Playback::Playback(std::unique_ptr<MovieFile> file, std::unique_ptr<audio::Sink> sink,
                   clock::TimeSource& source)
    : file_(std::move(file)),
      sink_(std::move(sink)),
      width_(file_->width()),
      height_(file_->height()),
      interval_(file_->frameInterval()),
      duration_(file_->duration()),
      clock_(source, sink_.get()),
      queue_(kQueuedFrames, width_, height_),
      decoded_(av_frame_alloc()),
      held_(av_frame_alloc()) {
  if (sink_) {
    sound_.emplace(sink_->rate(), sink_->channels());
  }
}

Playback::~Playback() {
  close();
  av_frame_free(&decoded_);
  av_frame_free(&held_);
}

void Playback::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      return;
    }
    closing_ = true;
    ++generation_;
    clock_.stop();
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Samples may outlive the stream: what they reach afterwards is only the
  // closed state.
  std::lock_guard lock(mutex_);
  sink_.reset();
  file_.reset();
  queue_.discard();
}

void Playback::run() {
  std::lock_guard lock(mutex_);
  if (!closing_) {
    clock_.run();
    changed_.notify_all();
  }
}

void Playback::stop() {
  std::lock_guard lock(mutex_);
  if (!closing_) {
    clock_.stop();
    changed_.notify_all();
  }
}

bool Playback::running() {
  std::lock_guard lock(mutex_);
  return !closing_ && clock_.running();
}

clock::Ticks Playback::time() {
  std::lock_guard lock(mutex_);
  return closing_ ? 0 : clock_.position();
}

std::optional<clock::Ticks> Playback::soundPosition() {
  std::lock_guard lock(mutex_);
  if (closing_ || !sink_) {
    return std::nullopt;
  }
  return sink_->position();
}

void Playback::seek(clock::Ticks time) {
  std::lock_guard lock(mutex_);
  if (closing_) {
    return;
  }
  ++generation_;
  queue_.clear();
  decodeEnded_ = false;
  seekPending_ = true;
  seekTarget_ = std::max<clock::Ticks>(time, 0);
  clock_.seek(seekTarget_);
  changed_.notify_all();
}

HRESULT Playback::present(FrameTarget& target) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closing_) {
      return MS_E_NOTRUNNING;
    }
    if (queue_.empty() && decodeEnded_) {
      return MS_S_ENDOFSTREAM;
    }
    if (!clock_.running()) {
      return MS_E_NOTRUNNING;
    }
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    Frame& next = queue_.front();
    clock::Ticks now = clock_.position();
    // A whole interval late: when the frame after it is due too, this one is
    // passed over; its successor may still be on its way.
    if (next.time + interval_ <= now) {
      if (queue_.size() > 1 && queue_.second().time <= now) {
        queue_.pop();
        changed_.notify_all();
        continue;
      }
      if (queue_.size() == 1 && !decodeEnded_) {
        changed_.wait(lock);
        continue;
      }
    }
    std::uint64_t generation = generation_;
    bool due = clock_.waitFor(next.time, lock, changed_, [&] {
      return closing_ || generation != generation_ || !clock_.running();
    });
    if (!due) {
      continue;
    }
    HRESULT shown = target.show(next);
    queue_.pop();
    changed_.notify_all();
    return shown;
  }
}

bool Playback::decodeFirstFrame(OpenFailure& failure) {
  for (;;) {
    clock::Ticks time = 0;
    MovieFile::Item item = file_->next(decoded_, time);
    if (item == MovieFile::Item::End) {
      failure = {kInvalidFileFormat, "no picture of it can be decoded"};
      return false;
    }
    if (item == MovieFile::Item::Sound) {
      if (int frames = convertSound(); frames > 0) {
        sink_->write(time, sound_->samples(), frames);
      }
      av_frame_unref(decoded_);
      continue;
    }
    Frame& first = queue_.reserve();
    bool shown = !file_->pictureDamaged() && pictures_.convert(decoded_, first);
    av_frame_unref(decoded_);
    if (!shown) {
      failure = {kInvalidFileFormat, "its first picture is damaged"};
      return false;
    }
    first.time = time;
    queue_.push();
    return true;
  }
}

void Playback::decodeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopped, the decoder still finishes a seek, so that the frame of the
    // new time is ready when the stream runs.
    changed_.wait(lock, [&] {
      return closing_ || seekPending_ || seeking_ || (clock_.running() && !decodeEnded_);
    });
    if (closing_) {
      return;
    }
    if (seekPending_) {
      startSeek(lock);
    } else {
      decodeOne(lock);
    }
  }
}

int Playback::convertSound() { return sound_ ? sound_->convert(decoded_) : 0; }

void Playback::decodeOne(std::unique_lock<std::mutex>& lock) {
  std::uint64_t generation = generation_;
  lock.unlock();
  clock::Ticks time = 0;
  MovieFile::Item item = file_->next(decoded_, time);
  int soundFrames = item == MovieFile::Item::Sound ? convertSound() : 0;
  lock.lock();
  // What was decoded before a seek came in belongs to the old position.
  if (generation == generation_) {
    switch (item) {
      case MovieFile::Item::Video:
        takePicture(lock, generation, time);
        break;
      case MovieFile::Item::Sound:
        if (soundFrames > 0) {
          sink_->write(time, sound_->samples(), soundFrames);
        }
        break;
      case MovieFile::Item::End:
        finishDecoding(lock, generation);
        break;
    }
  }
  av_frame_unref(decoded_);
}

void Playback::takePicture(std::unique_lock<std::mutex>& lock, std::uint64_t generation,
                           clock::Ticks time) {
  if (seeking_) {
    SeekForward& seek = *seeking_;
    // Pictures before the first key frame lack what they are decoded from.
    if (!seek.keySeen && !decoded_->key_frame) {
      return;
    }
    seek.keySeen = true;
    if (time <= seek.target) {
      av_frame_unref(held_);
      av_frame_move_ref(held_, decoded_);
      seek.holding = true;
      seek.heldTime = time;
      return;
    }
    if (retrySeekEarlier(lock)) {
      return;
    }
    bool holding = seek.holding;
    clock::Ticks heldTime = seek.heldTime;
    seeking_.reset();
    if (holding && !publish(lock, generation, held_, heldTime)) {
      return;
    }
  }
  publish(lock, generation, decoded_, time);
}

bool Playback::publish(std::unique_lock<std::mutex>& lock, std::uint64_t generation,
                       AVFrame* picture, clock::Ticks time) {
  changed_.wait(lock, [&] { return closing_ || generation != generation_ || !queue_.full(); });
  if (closing_ || generation != generation_) {
    return false;
  }
  // Nobody else touches the reserved slot: it is converted into unlocked.
  Frame& slot = queue_.reserve();
  lock.unlock();
  bool converted = pictures_.convert(picture, slot);
  lock.lock();
  if (closing_ || generation != generation_) {
    return false;
  }
  if (converted) {
    slot.time = time;
    queue_.push();
    changed_.notify_all();
  }
  return true;
}

// A seek that found no key frame at or before its target starts again
// further back: containers that cannot tell key frames land on the frame
// asked for, or just after it.
bool Playback::retrySeekEarlier(std::unique_lock<std::mutex>& lock) {
  SeekForward& seek = *seeking_;
  if (seek.holding || seek.from <= 0 || seek.retries >= kSeekRetries) {
    return false;
  }
  seek.from = seek.target - (kSeekBackoff << seek.retries);
  ++seek.retries;
  seek.keySeen = false;
  lock.unlock();
  seekFile(seek.from);
  lock.lock();
  return true;
}

void Playback::finishDecoding(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
  if (seeking_ && retrySeekEarlier(lock)) {
    return;
  }
  if (seeking_ && seeking_->holding) {
    clock::Ticks heldTime = seeking_->heldTime;
    seeking_.reset();
    if (!publish(lock, generation, held_, heldTime)) {
      return;
    }
  }
  seeking_.reset();
  decodeEnded_ = true;
  changed_.notify_all();
}

void Playback::startSeek(std::unique_lock<std::mutex>& lock) {
  clock::Ticks target = seekTarget_;
  seekPending_ = false;
  seeking_ = SeekForward{target, target};
  lock.unlock();
  av_frame_unref(held_);
  seekFile(target);
  lock.lock();
}

void Playback::seekFile(clock::Ticks time) {
  // Asked for the very first frame, such containers would land after it.
  file_->seek(time > 0 ? time : kBeforeTheStart);
  if (sound_) {
    sound_->reset();
  }
}

}  // namespace winlayer::mmstream
