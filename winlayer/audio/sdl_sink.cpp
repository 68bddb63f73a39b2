// Sound on SDL2's default output. SDL's thread pulls the queue through the
// callback; the play head is the callback's position less the chunk still
// to be heard, moved on by the time since the callback. After a reset it
// waits for the first callback that plays sound, which comes within a
// chunk of the sound being queued.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <mutex>

#include <algorithm>

#include "queued_sink.h"
#include "runtime/locks.h"

namespace winlayer::audio {
namespace {

// About 20 ms at common rates: short enough for a tight clock.
constexpr int kChunkFrames = 1024;
// How far ahead of real time a device may take the sound (what it buffers).
constexpr int kLeadChunks = 4;

// ALSA, which SDL loads to look for a sound device, tells each step of a
// failed look on standard error; SDL's own error, which is said, is enough.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void KeepAlsaQuiet() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

class SdlSink : public QueuedSink {
 public:
  ~SdlSink() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }

  // The device starts paused: the callback cannot run before this returns.
  bool open(int rate, int channels, std::string& error) {
    KeepAlsaQuiet();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = SDL_GetError();
      return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = kChunkFrames;
    wanted.callback = Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    device_ =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) {
      error = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    setFormat(obtained.freq, obtained.channels);
    chunkFrames_ = obtained.samples;
    return true;
  }

  static void Callback(void* self, Uint8* stream, int bytes) {
    static_cast<SdlSink*>(self)->fill(reinterpret_cast<float*>(stream),
                                      bytes / static_cast<int>(sizeof(float)));
  }

  // SDL's device lock is taken by the callback before ours: never call SDL
  // while holding ours.
  void play() override {
    {
      MutexLock lock(mutex_);
      calledBack_ = false;
      playing_ = true;
      anchor();
    }
    SDL_PauseAudioDevice(device_, 0);
  }

  void pause() override {
    SDL_PauseAudioDevice(device_, 1);
    MutexLock lock(mutex_);
    heard_ = heardNow();
    calledBack_ = false;
    playing_ = false;
  }

  void reset(clock::Ticks position) override {
    MutexLock lock(mutex_);
    queue_.reset(FramesAt(position, rate_));
    heard_ = position;
    calledBack_ = false;
    awaiting_ = true;
    silentStart_ = false;
    anchor();
  }

  // The next callback plays, silence where nothing is queued.
  void startWithoutSound() override {
    MutexLock lock(mutex_);
    silentStart_ = true;
  }

  clock::Ticks position() override {
    MutexLock lock(mutex_);
    if (awaiting_ && playing_) {
      clock::Ticks left =
          TimeOfFrame(chunkFrames_, rate_) - (clock::RealTimeSource().now() - anchorTime_);
      return heard_ - std::max(left, clock::kStartingPoll);
    }
    heard_ = heardNow();
    return heard_;
  }

  bool starting() override {
    MutexLock lock(mutex_);
    return awaiting_ && playing_;
  }

 private:
  // A device that takes sound faster than it can be heard (ALSA's null
  // device does) gets silence for what is ahead of real time, so that the
  // play head, and with it the picture, keeps real time.
  void fill(float* out, int samples) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    clock::Ticks now = clock::RealTimeSource().now();
    int frames = samples / channels_;
    std::int64_t allowed = anchorFrame_ + FramesAt(now - anchorTime_, rate_) +
                           static_cast<std::int64_t>(kLeadChunks) * chunkFrames_;
    // The start of the sound waits for it to be decoded, rather than be
    // passed over as silence; real time is counted from when it plays.
    if (awaiting_ && queue_.queuedFrames() == 0 && !silentStart_) {
      std::fill(out, out + samples, 0.0f);
      anchor();
      return;
    }
    if (queue_.head() + frames > allowed) {
      std::fill(out, out + samples, 0.0f);
      return;
    }
    queue_.play(out, frames);
    calledBack_ = true;
    calledBackAt_ = now;
    awaiting_ = false;
  }

  // Real time is counted from here; with the mutex held.
  void anchor() REQUIRES(mutex_) {
    anchorTime_ = clock::RealTimeSource().now();
    anchorFrame_ = queue_.head();
  }

  // Never runs back: the estimate is kept monotonic.
  clock::Ticks heardNow() REQUIRES(mutex_) {
    if (!calledBack_) {
      return heard_;
    }
    clock::Ticks chunk = TimeOfFrame(chunkFrames_, rate_);
    clock::Ticks since = std::min(clock::RealTimeSource().now() - calledBackAt_, chunk);
    clock::Ticks estimate = TimeOfFrame(queue_.head(), rate_) - chunk + since;
    return std::max(heard_, estimate);
  }

  // Set as the sink opens, before the callback can run.
  SDL_AudioDeviceID device_ = 0;
  int chunkFrames_ = 0;
  // Shared with SDL's callback thread.
  bool playing_ GUARDED_BY(mutex_) = false;
  bool awaiting_ GUARDED_BY(mutex_) = true;  // no sound played since the reset
  // Since the reset, the playback said the first sound is not coming soon.
  bool silentStart_ GUARDED_BY(mutex_) = false;
  clock::Ticks heard_ GUARDED_BY(mutex_) = 0;
  bool calledBack_ GUARDED_BY(mutex_) = false;
  clock::Ticks calledBackAt_ GUARDED_BY(mutex_) = 0;
  clock::Ticks anchorTime_ GUARDED_BY(mutex_) = 0;
  std::int64_t anchorFrame_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::unique_ptr<Sink> OpenSdlSink(int rate, int channels, std::string& error) {
  auto sink = std::make_unique<SdlSink>();
  if (!sink->open(rate, channels, error)) {
    return nullptr;
  }
  return sink;
}

}  // namespace winlayer::audio
