// A movie playing, on four threads of the engine's and the program's own:
//
// - the program's threads: open the movie (Open, which decodes its first
//   pictures before any other thread starts), run, stop, seek and close it,
//   and wait in present for each frame's time; the thread that presents is
//   the player's.
// - the picture decoder (decodeLoop): decodes the pictures ahead and
//   converts them into the frame queue's reserved slot; it alone uses
//   PictureWork.
// - the sound thread (soundLoop): decodes the sound, converts it and writes
//   it to the sink as far ahead as the sink holds; it alone uses SoundWork.
// - the reader (Demuxer): reads the file ahead into a packet queue per
//   stream; it alone reads the file once the movie is open.
// Beside them the sink plays on a thread of its own (audio/), the FFmpeg
// loader runs once (ffmpeg.h), and the timing record is told of presents on
// the presenting thread (timing.h).
//
// Locks, always taken in this order (a thread holding one takes only those
// after it):
//   1. Playback::mutex_ - the playback's shared state, below.
//   2. Demuxer::mutex_ - its queues and position (stalled, seek).
//   3. the sink's own lock (audio::Sink), the video device's locks (a
//      frame shown is drawn into a surface under mutex_), the timing
//      record's lock (timing::FrameDrawn); none of them is held while
//      mutex_ is taken.
//   4. the pixel pool's (video/pixel_memory.h): a frame's buffer handed on
//      or let go of under any of the above goes back to the pool.
// Fields set as the movie opens and not changed until it closes are read
// by every thread without a lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/sink.h"
#include "clock/stream_clock.h"
#include "converters.h"
#include "demuxer.h"
#include "error.h"
#include "frame_queue.h"
#include "movie_file.h"
#include "present_lead.h"
#include "runtime/locks.h"

namespace winlayer::media {

// What shows a frame: a sample writing it into its surface.
class FrameTarget {
 public:
  // Shows the frame, or refuses it (false). May take the frame's buffer:
  // the slot then takes another from the pool when it is converted into
  // again.
  virtual bool show(Frame& frame) = 0;

 protected:
  ~FrameTarget() = default;
};

// How a wait for the next frame ended.
enum class Presented {
  Shown,
  Refused,     // the target did not show it
  Ended,       // every frame has been shown and the last one's time is over
  NotRunning,  // stopped or closed
};

class Playback {
 public:
  // Opens the movie and decodes its first picture, so that a file that
  // cannot be played fails here; null with the failure otherwise.
  static std::shared_ptr<Playback> Open(const std::string& path, bool withSound,
                                        OpenFailure& failure);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  clock::Ticks duration() const { return duration_; }

  void run();
  void stop();
  bool running();
  clock::Ticks time();
  // The sound's played position; nothing for a silent or closed stream.
  std::optional<clock::Ticks> soundPosition();
  // The next frame shown is the one of this time; the sound goes on from it.
  // A time at which the frame on the screen had already been shown ahead of
  // its own time goes on from that frame's time instead, so that the picture
  // never steps back to the frame before it.
  void seek(clock::Ticks time);

  // Waits for the frame that is due next and has target show it. Frames a
  // whole interval late are passed over for the one that is due. A frame
  // is shown ahead of its time by what the program has been taking to put
  // one on the screen (see PresentLead).
  Presented present(FrameTarget& target);

  // Stops for good: the threads joined, the sound and the file closed.
  void close();

 private:
  using Lock = MutexLock;

  Playback(std::unique_ptr<MovieFile> file, std::unique_ptr<audio::Sink> sink,
           clock::TimeSource& source);

  // The player's thread (present), each with mutex_ held.
  bool waitForTheEnd(Lock& lock) REQUIRES(mutex_);
  void waitForPicture(Lock& lock) REQUIRES(mutex_);
  bool passOverLate(Lock& lock, clock::Ticks askedAt) REQUIRES(mutex_);
  bool waitForSuccessor(Lock& lock, clock::Ticks now) REQUIRES(mutex_);
  bool waitForSound(Lock& lock, clock::Ticks time) REQUIRES(mutex_);
  std::optional<clock::Ticks> waitForHandOver(Lock& lock) REQUIRES(mutex_);
  Presented show(Lock& lock, FrameTarget& target, clock::Ticks overslept) REQUIRES(mutex_);
  void prepareQueued(clock::Ticks handOver) REQUIRES(mutex_);
  void frameTaken(Lock& lock) REQUIRES(mutex_);

  // Any thread, with mutex_ held.
  void wakeAll();
  void clockChanged() REQUIRES(mutex_);
  // The first sound since the latest seek is not coming soon: the sink
  // starts without it (see audio::Sink::startWithoutSound).
  void startWithoutSound() REQUIRES(mutex_);
  // Whether the sink waits for a first sound that the reader cannot reach
  // until pictures are played.
  bool soundStalled() REQUIRES(mutex_);
  void seekStreams(clock::Ticks target, clock::Ticks from) REQUIRES(mutex_);
  // Whether the queue is as low as the decoder refills it from.
  bool refillDue() const REQUIRES(mutex_);

  // The picture decoder's (and Open's, before it starts).
  bool decodeFirstFrames(OpenFailure& failure) REQUIRES(mutex_);
  void decodeLoop();
  void decodeOne(Lock& lock) REQUIRES(mutex_);
  void takePicture(Lock& lock, std::uint64_t generation, clock::Ticks time) REQUIRES(mutex_);
  bool publish(Lock& lock, std::uint64_t generation, AVFrame* picture, clock::Ticks time)
      REQUIRES(mutex_);
  // Whether the decoder may queue a picture now (see kRefillBelow).
  bool roomForPicture() REQUIRES(mutex_);
  bool retrySeekEarlier() REQUIRES(mutex_);
  void finishDecoding(Lock& lock, std::uint64_t generation) REQUIRES(mutex_);
  void startSeek() REQUIRES(mutex_);

  // The sound thread's.
  void soundLoop();
  void writeSound(std::uint64_t serial, clock::Ticks time, int frames);
  void holdBackFirstSound(Lock& lock, std::uint64_t serial) REQUIRES(mutex_);
  void waitForRoom(Lock& lock, std::uint64_t serial, clock::Ticks time, int frames)
      REQUIRES(mutex_);
  void soundWritten(Lock& lock) REQUIRES(mutex_);

  // After a seek, the decoder passes over what comes before the target and
  // holds the latest picture at or before it.
  struct SeekForward {
    clock::Ticks target;
    clock::Ticks from;  // where the file was sought to
    bool keySeen = false;
    bool holding = false;
    clock::Ticks heldTime = 0;
    int retries = 0;
  };

  // The picture decoder thread's own.
  struct PictureWork {
    PictureWork();
    ~PictureWork();
    PictureWork(const PictureWork&) = delete;
    PictureWork& operator=(const PictureWork&) = delete;

    std::optional<TrackDecoder> source;
    PictureConverter converter;
    AVFrame* decoded;
    AVFrame* held;  // the latest picture before a seek's target
    std::optional<SeekForward> seeking;
  };

  // The sound thread's own.
  struct SoundWork {
    SoundWork();
    ~SoundWork();
    SoundWork(const SoundWork&) = delete;
    SoundWork& operator=(const SoundWork&) = delete;

    std::optional<TrackDecoder> source;
    std::optional<SoundConverter> converter;
    AVFrame* frame;
    // The serial whose first sound was held back (DelayFirstSound).
    std::optional<std::uint64_t> heldBack;
  };

  // Set as the movie opens; close() resets the file's parts once the
  // threads are joined, under mutex_.
  std::unique_ptr<MovieFile> file_;
  std::unique_ptr<Demuxer> demuxer_;
  std::unique_ptr<audio::Sink> sink_;
  const int width_;
  const int height_;
  const clock::Ticks interval_;
  const clock::Ticks duration_;
  clock::TimeSource& source_;

  Mutex mutex_;
  // What the picture decoder, the player's thread and the sound thread
  // each wait on, with mutex_.
  std::condition_variable decoderCue_;
  std::condition_variable playerCue_;
  std::condition_variable soundCue_;
  // Guarded by mutex_: the clock and what the threads tell each other.
  clock::StreamClock clock_ GUARDED_BY(mutex_);
  PresentLead lead_ GUARDED_BY(mutex_);
  // Guarded by mutex_, but for the slot reserve() names, which the decoder
  // converts into unlocked.
  FrameQueue queue_ GUARDED_BY(mutex_);
  std::uint64_t generation_ GUARDED_BY(mutex_) =
      0;  // guarded by mutex_; moves on with every seek and the close
  bool closing_ GUARDED_BY(mutex_) = false;      // guarded by mutex_
  bool decodeEnded_ GUARDED_BY(mutex_) = false;  // guarded by mutex_
  bool refilling_ GUARDED_BY(mutex_) =
      true;  // guarded by mutex_; the decoder fills up, from empty or low
  clock::Ticks pictureEnd_ GUARDED_BY(mutex_) =
      0;  // guarded by mutex_; when the last picture shown gives way
  clock::Ticks decodedEnd_ GUARDED_BY(mutex_) =
      0;  // guarded by mutex_; when the last picture decoded gives way
  // Guarded by mutex_: the last picture shown since the latest seek, its
  // time and the position it was handed over at (ahead of that time by the
  // lead).
  struct OnScreen {
    clock::Ticks time;
    clock::Ticks shownAt;
  };
  std::optional<OnScreen> onScreen_ GUARDED_BY(mutex_);
  bool seekPending_ GUARDED_BY(mutex_) = false;     // guarded by mutex_
  clock::Ticks seekTarget_ GUARDED_BY(mutex_) = 0;  // guarded by mutex_
  // Guarded by mutex_: the demuxer's serial of the current position; what
  // was decoded from other packets is dropped.
  std::uint64_t serial_ GUARDED_BY(mutex_) = 0;
  // Guarded by mutex_: the end of the sound written to the sink at this
  // serial, whether the sound has ended (or there is none), and whether it
  // waits for room in the sink.
  clock::Ticks soundWritten_ GUARDED_BY(mutex_) = 0;
  bool soundEnded_ GUARDED_BY(mutex_) = true;
  bool soundWaiting_ GUARDED_BY(mutex_) = false;
  // Guarded by mutex_: the sink may still wait for the first sound since
  // the latest seek (it has not been told to start without it).
  bool soundAwaited_ GUARDED_BY(mutex_) = false;

  PictureWork picture_;
  std::thread pictureThread_;
  SoundWork sound_;
  std::thread soundThread_;
};

}  // namespace winlayer::media
