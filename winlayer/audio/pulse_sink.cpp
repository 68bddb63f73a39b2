// Sound on the desktop's sound server through PulseAudio's client library
// (PipeWire's pulse server answers it too). The server pulls the queue
// through the write callback on the library's thread. The play head is the
// frame the server's sink last read, from its own account (the queue's
// head less what the server still holds), less the sink's delay, moved on
// by the time since the server gave that account (its timestamp: the time
// the ask took to reach the server is in that already): the sound reaching
// the speaker. An account can only be ahead of the speaker: PipeWire's
// tells what its sink had read at its last cycle, which it plays out over
// the cycle after, and tells its delay without that cycle. So the server
// is asked often, at times that fall across its cycle, and the head
// follows the account that puts it least far ahead. After a reset the head
// waits for the first sound to be heard; once the server has gone, it runs
// on the real clock from where it was.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstdio>

#include "queued_sink.h"

namespace winlayer::audio {
namespace {

// What the server is asked to hold: short enough for a tight clock, long
// enough to ride out a busy machine.
constexpr pa_usec_t kBufferUsec = 40'000;
constexpr pa_usec_t kRequestUsec = 10'000;
// How often the server is asked for its account while it plays: a period
// that no cycle of its (a power of two frames at the usual rates, or a
// whole number of milliseconds) divides, so that the asks fall across it.
constexpr pa_usec_t kTimingUsec = 37'000;
// How fast the least lead is let rise when no account as low comes, as
// the speaker's clock may run ahead of ours: 500 parts in a million, past
// what any sound card's crystal drifts.
constexpr clock::Ticks kLeadRiseDivisor = 2'000;

clock::Ticks Now() { return clock::RealTimeSource().now(); }
clock::Ticks FromUsec(pa_usec_t usec) { return static_cast<clock::Ticks>(usec) * 10; }

// The main loop's lock, which every call into the library takes; the
// library's thread holds it while it calls back. Taken before the sink's
// mutex.
class CAPABILITY("mutex") LoopMutex {
 public:
  void lock() ACQUIRE() { pa_threaded_mainloop_lock(loop); }
  void unlock() RELEASE() { pa_threaded_mainloop_unlock(loop); }
  // In a callback, which the library's thread runs with the lock held.
  void assertHeld() const WINLAYER_THREAD_ANNOTATION(assert_capability(this)) {}

  pa_threaded_mainloop* loop = nullptr;
};

class SCOPED_CAPABILITY LoopLock {
 public:
  explicit LoopLock(LoopMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~LoopLock() RELEASE() { mutex_.unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  LoopMutex& mutex_;
};

class PulseSink : public QueuedSink {
 public:
  PulseSink() : watch_(clock::RealTimeSource()) {}

  // The library's thread is gone once the loop stops: what it used is
  // freed after, with nothing called back (the end is no loss); freeing the
  // loop frees its timers.
  ~PulseSink() override {
    if (loop_.loop == nullptr) {
      return;
    }
    pa_threaded_mainloop_stop(loop_.loop);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_.loop);
  }

  // Fails at once, without starting a server, where none answers.
  bool open(int rate, int channels, std::string& error) {
    loop_.loop = pa_threaded_mainloop_new();
    if (loop_.loop == nullptr || pa_threaded_mainloop_start(loop_.loop) < 0) {
      error = "no main loop";
      return false;
    }
    LoopLock loopLock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.loop), "Movie");
    if (context_ == nullptr) {
      error = "no context";
      return false;
    }
    pa_context_set_state_callback(context_, ContextChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !awaitContext()) {
      error = pa_strerror(pa_context_errno(context_));
      return false;
    }
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate),
                          static_cast<std::uint8_t>(channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Movie sound", &format, &map);
    if (stream_ == nullptr) {
      error = pa_strerror(pa_context_errno(context_));
      return false;
    }
    frameBytes_ = pa_frame_size(&format);
    setFormat(rate, channels);
    pa_stream_set_state_callback(stream_, StreamChanged, this);
    pa_stream_set_write_callback(stream_, Writable, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &format));
    buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &format));
    // The server starts once it holds this much: the first sound is not
    // passed over while it is still on its way.
    buffer.prebuf = buffer.minreq;
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0 ||
        !awaitStream()) {
      error = pa_strerror(pa_context_errno(context_));
      return false;
    }
    MutexLock lock(mutex_);
    ready_ = true;
    return true;
  }

  // Sound that comes after the server asked for it, before anything was
  // played since the reset, goes to the server at once.
  void write(clock::Ticks start, const float* samples, int frames) override {
    LoopLock loopLock(loop_);
    QueuedSink::write(start, samples, frames);
    if (takeDeferred()) {
      fillWritable();
      askTiming();
    }
  }

  // A request of the server's that waits for the first sound gets silence
  // now.
  void startWithoutSound() override {
    LoopLock loopLock(loop_);
    {
      MutexLock lock(mutex_);
      silentStart_ = true;
    }
    if (takeDeferred()) {
      fillWritable();
      askTiming();
    }
  }

  void play() override {
    LoopLock loopLock(loop_);
    {
      MutexLock lock(mutex_);
      if (playing_) {
        return;
      }
      playing_ = true;
      if (lost_) {
        watch_.start();
        return;
      }
    }
    // The server asked for sound while the stream was held; it gets it now,
    // before it plays.
    fillWritable();
    Forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
    // Until the server says it plays, the head holds.
    askTiming();
    askTimingLater();
  }

  void pause() override {
    LoopLock loopLock(loop_);
    MutexLock lock(mutex_);
    if (!playing_) {
      return;
    }
    if (!awaiting_ && !lost_) {
      heard_ = std::max(heard_, heardNow());
    }
    playing_ = false;
    leadKnown_ = false;
    if (lost_) {
      takeDue();
      watch_.stop();
      return;
    }
    Forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
  }

  void reset(clock::Ticks position) override {
    LoopLock loopLock(loop_);
    MutexLock lock(mutex_);
    queue_.reset(FramesAt(position, rate_));
    heard_ = position;
    awaiting_ = true;
    leadKnown_ = false;
    silentStart_ = false;
    watch_.set(position);
    if (!lost_) {
      Forget(pa_stream_flush(stream_, nullptr, nullptr));
    }
  }

  clock::Ticks position() override {
    LoopLock loopLock(loop_);
    MutexLock lock(mutex_);
    if (lost_) {
      takeDue();
      return watch_.position();
    }
    if (!playing_) {
      return heard_;
    }
    clock::Ticks heard = heardNow();
    if (awaiting_) {
      if (heard < heard_) {
        return heard;
      }
      awaiting_ = false;
    }
    heard_ = std::max(heard_, heard);
    estimatedAt_ = Now();
    return heard_;
  }

  bool starting() override {
    MutexLock lock(mutex_);
    return awaiting_ && playing_ && !lost_;
  }

 private:
  // The wait lets go of the loop's lock meanwhile.
  bool awaitContext() REQUIRES(loop_) {
    for (pa_context_state_t state; (state = pa_context_get_state(context_)) != PA_CONTEXT_READY;) {
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return false;
      }
      pa_threaded_mainloop_wait(loop_.loop);
    }
    return true;
  }

  bool awaitStream() REQUIRES(loop_) {
    for (pa_stream_state_t state; (state = pa_stream_get_state(stream_)) != PA_STREAM_READY;) {
      if (!PA_STREAM_IS_GOOD(state)) {
        return false;
      }
      pa_threaded_mainloop_wait(loop_.loop);
    }
    return true;
  }

  static void Forget(pa_operation* operation) {
    if (operation != nullptr) {
      pa_operation_unref(operation);
    }
  }

  // A fresh account from the server; while the first sound is on its way,
  // each answer asks again, so that its start is seen at once. While the
  // server's request waits for that sound to be decoded, nothing is on its
  // way: the asking starts again once the request is filled.
  void askTiming() REQUIRES(loop_) {
    Forget(pa_stream_update_timing_info(stream_, TimingCame, this));
  }

  static void TimingCame(pa_stream*, int, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->loop_.assertHeld();
    if (sink->starting() && !sink->requestDeferred()) {
      sink->askTiming();
    }
  }

  // The next ask while it plays; a stream held or lost is asked no more.
  void askTimingLater() REQUIRES(loop_) {
    pa_usec_t at = pa_rtclock_now() + kTimingUsec;
    if (timingEvent_ == nullptr) {
      timingEvent_ = pa_context_rttime_new(context_, at, TimingDue, this);
    } else {
      pa_context_rttime_restart(context_, timingEvent_, at);
    }
  }

  static void TimingDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->loop_.assertHeld();
    {
      MutexLock lock(sink->mutex_);
      if (!sink->playing_ || sink->lost_) {
        return;
      }
    }
    sink->askTiming();
    sink->askTimingLater();
  }

  static void ContextChanged(pa_context* context, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      sink->lose(pa_strerror(pa_context_errno(context)));
    }
    pa_threaded_mainloop_signal(sink->loop_.loop, 0);
  }

  static void StreamChanged(pa_stream* stream, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      sink->lose(pa_strerror(pa_context_errno(sink->context_)));
    }
    pa_threaded_mainloop_signal(sink->loop_.loop, 0);
  }

  static void Writable(pa_stream*, std::size_t bytes, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->loop_.assertHeld();
    bool playing = false;
    {
      MutexLock lock(sink->mutex_);
      playing = sink->playing_;
    }
    if (playing) {
      sink->fill(bytes);
    }
  }

  // Whether a request of the server's waits for the first sound.
  bool requestDeferred() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return deferred_;
  }

  // Whether a request of the server's waits for sound, which it then gets.
  bool takeDeferred() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    bool deferred = deferred_ && playing_ && !lost_;
    deferred_ = false;
    return deferred;
  }

  void fillWritable() REQUIRES(loop_) {
    std::size_t writable = pa_stream_writable_size(stream_);
    if (writable != static_cast<std::size_t>(-1)) {
      fill(writable);
    }
  }

  // Hands the server sound from the queue's head. The start of the sound
  // is not handed over as silence while it is still being decoded: the
  // server waits for it, until the playback says it is not coming soon.
  void fill(std::size_t bytes) REQUIRES(loop_) EXCLUDES(mutex_) {
    if (bytes == 0 || waitForFirstSound()) {
      return;
    }
    void* buffer = nullptr;
    if (pa_stream_begin_write(stream_, &buffer, &bytes) < 0 || buffer == nullptr) {
      return;
    }
    int frames = static_cast<int>(bytes / frameBytes_);
    {
      MutexLock lock(mutex_);
      queue_.play(static_cast<float*>(buffer), frames);
    }
    pa_stream_write(stream_, buffer, static_cast<std::size_t>(frames) * frameBytes_, nullptr, 0,
                    PA_SEEK_RELATIVE);
  }

  bool waitForFirstSound() REQUIRES(loop_) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!awaiting_ || queue_.queuedFrames() > 0 || silentStart_) {
      return false;
    }
    deferred_ = true;
    return true;
  }

  // The stream time reaching the speaker now, from the server's last
  // account; before its first account, or before the server plays after a
  // reset, at least a poll's length before the head.
  clock::Ticks heardNow() REQUIRES(loop_, mutex_) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt) {
      return awaiting_ ? heard_ - clock::kStartingPoll : heard_;
    }
    auto held = static_cast<std::int64_t>((timing->write_index - timing->read_index) /
                                          static_cast<std::int64_t>(frameBytes_));
    clock::Ticks heard = TimeOfFrame(queue_.head() - held, rate_) - FromUsec(timing->sink_usec);
    if (timing->playing != 0) {
      heard += FromUsec(pa_timeval_age(&timing->timestamp));
      heard = leastAhead(heard);
    } else if (awaiting_) {
      heard = std::min(heard, heard_ - clock::kStartingPoll);
    }
    return heard;
  }

  // The head by the account, of those since the server last began to play,
  // that puts it least far ahead of our clock; that lead rises by itself
  // at the pace the speaker's clock may drift, so that a later account
  // still counts.
  clock::Ticks leastAhead(clock::Ticks heard) REQUIRES(mutex_) {
    clock::Ticks now = Now();
    clock::Ticks lead = heard - now;
    if (!leadKnown_ || lead <= lead_ + (now - leadAt_) / kLeadRiseDivisor) {
      leadKnown_ = true;
      lead_ = lead;
      leadAt_ = now;
    }
    return now + lead_ + (now - leadAt_) / kLeadRiseDivisor;
  }

  // From the library's thread: the clock goes on from the last position at
  // the real clock's pace, and the loss is said once.
  void lose(const char* reason) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (lost_) {
      return;
    }
    lost_ = true;
    if (!ready_) {
      return;
    }
    if (playing_ && !awaiting_) {
      heard_ += Now() - estimatedAt_;
    }
    watch_.set(heard_);
    if (playing_) {
      watch_.start();
    }
    std::fprintf(stderr, "winlayer: the sound server went away (%s): the movie plays on silent\n",
                 reason);
  }

  // Once the server has gone, the queue is taken at the clock's pace.
  void takeDue() override REQUIRES(mutex_) {
    if (lost_) {
      queue_.takeUpTo(FramesAt(watch_.position(), rate_), [](const float*, int) {});
    }
  }

  LoopMutex loop_;
  // Set as the sink opens, before the library calls back; called into with
  // the loop's lock.
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::size_t frameBytes_ = 0;
  // Shared with the library's thread.
  bool ready_ GUARDED_BY(mutex_) = false;  // open: a loss from now on is said
  bool playing_ GUARDED_BY(mutex_) = false;
  bool awaiting_ GUARDED_BY(mutex_) = true;   // the first sound since the reset not yet heard
  bool deferred_ GUARDED_BY(mutex_) = false;  // the server asked for sound not yet decoded
  // Since the reset, the playback said the first sound is not coming soon.
  bool silentStart_ GUARDED_BY(mutex_) = false;
  bool lost_ GUARDED_BY(mutex_) = false;
  clock::Ticks heard_ GUARDED_BY(mutex_) = 0;
  clock::Ticks estimatedAt_ GUARDED_BY(mutex_) = 0;  // when heard_ was last moved on
  // The least lead of the head over our clock since the server last began
  // to play, as it was at leadAt_; it rises from then on.
  bool leadKnown_ GUARDED_BY(mutex_) = false;
  clock::Ticks lead_ GUARDED_BY(mutex_) = 0;
  clock::Ticks leadAt_ GUARDED_BY(mutex_) = 0;
  pa_time_event* timingEvent_ GUARDED_BY(loop_) = nullptr;  // the next ask while it plays
  clock::Stopwatch watch_ GUARDED_BY(mutex_);               // after the loss
};

}  // namespace

std::unique_ptr<Sink> OpenPulseSink(int rate, int channels, std::string& error) {
  auto sink = std::make_unique<PulseSink>();
  if (!sink->open(rate, channels, error)) {
    return nullptr;
  }
  return sink;
}

}  // namespace winlayer::audio
