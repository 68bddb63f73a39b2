#include "playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
}

#include "ffmpeg.h"
#include "timing.h"
#include "video/screen.h"
#include "winlayer/stream.h"

namespace winlayer::media {
namespace {

// The decoder fills the queue in runs: once it is full, it waits until this
// many frames are left before decoding again, and then decodes a run of
// them on a core already awake. Decoding a frame whenever one is taken, the
// decoder's thread costs about a fifth more; longer runs save no more. The
// frames left ride out the decoder's hiccups.
constexpr int kQueuedFrames = 8;
constexpr std::size_t kRefillBelow = 4;
// A seek that lands after its target starts again this much earlier, then
// twice and four times as much.
constexpr clock::Ticks kSeekBackoff = clock::kTicksPerSecond;
constexpr int kSeekRetries = 3;
constexpr clock::Ticks kBeforeTheStart = -clock::kTicksPerSecond;
// The sink plays mono or stereo: more channels are mixed down to two.
constexpr int kMostChannelsPlayed = 2;
// Opening looks this many video packets into the file for a picture.
constexpr int kOpenPackets = 250;
// How often a wait for a picture, or on the virtual clock for the sound,
// looks again.
constexpr std::chrono::milliseconds kPoll{10};
// Sound that filled its sink waits for room for this part of a second more
// than it brings: with a second, its thread wakes about once a second while
// the sink (kQueueSeconds) still holds three.
constexpr int kRefillsPerSecond = 1;
constexpr clock::Ticks kNoSound = std::numeric_limits<clock::Ticks>::min();

// The display's share of showing a frame, as the device tells it.
DisplayShare Display() {
  video::DisplayTime display = video::DisplayTimes();
  constexpr std::int64_t kNanosecondsATick = 1'000'000'000 / clock::kTicksPerSecond;
  return DisplayShare{display.lag.count() / kNanosecondsATick,
                      display.waited.count() / kNanosecondsATick};
}

// How long tests have each stream's first sound held back (DelayFirstSound).
std::atomic<clock::Ticks> firstSoundDelay{0};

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
    sink = audio::OpenSink(file->soundRate(), std::min(file->soundChannels(), kMostChannelsPlayed),
                           source);
  }
  std::shared_ptr<Playback> playback(new Playback(std::move(file), std::move(sink), source));
  bool decoded = false;
  {
    // No thread but the reader runs yet, and it never takes this mutex:
    // held for what the frame queue keeps.
    MutexLock lock(playback->mutex_);
    decoded = playback->decodeFirstFrames(failure);
  }
  if (!decoded) {
    return nullptr;
  }
  playback->pictureThread_ = std::thread(&Playback::decodeLoop, playback.get());
  if (playback->sound_.source) {
    playback->soundThread_ = std::thread(&Playback::soundLoop, playback.get());
  }
  return playback;
}

Playback::Playback(std::unique_ptr<MovieFile> file, std::unique_ptr<audio::Sink> sink,
                   clock::TimeSource& source)
    : file_(std::move(file)),
      demuxer_(std::make_unique<Demuxer>(*file_)),
      sink_(std::move(sink)),
      width_(file_->width()),
      height_(file_->height()),
      interval_(file_->frameInterval()),
      duration_(file_->duration()),
      source_(source),
      clock_(source, sink_.get()),
      lead_(interval_),
      // The slots take the size of the pictures converted into them, not
      // the one the file claims.
      queue_(kQueuedFrames) {
  picture_.source.emplace(*demuxer_, Track::Video, file_->video());
  if (sink_) {
    sound_.source.emplace(*demuxer_, Track::Sound, *file_->sound());
    sound_.converter.emplace(sink_->rate(), sink_->channels());
    soundEnded_ = false;
    soundWritten_ = kNoSound;
    soundAwaited_ = true;
  }
}

Playback::~Playback() { close(); }

Playback::PictureWork::PictureWork()
    : decoded(Ffmpeg().av_frame_alloc()), held(Ffmpeg().av_frame_alloc()) {}

Playback::PictureWork::~PictureWork() {
  Ffmpeg().av_frame_free(&decoded);
  Ffmpeg().av_frame_free(&held);
}

Playback::SoundWork::SoundWork() : frame(Ffmpeg().av_frame_alloc()) {}

Playback::SoundWork::~SoundWork() { Ffmpeg().av_frame_free(&frame); }

void Playback::close() {
  {
    MutexLock lock(mutex_);
    if (closing_) {
      return;
    }
    closing_ = true;
    ++generation_;
    clock_.stop();
  }
  wakeAll();
  demuxer_->close();
  for (std::thread* thread : {&pictureThread_, &soundThread_}) {
    if (thread->joinable()) {
      thread->join();
    }
  }
  // Samples may outlive the stream: what they reach afterwards is only the
  // closed state.
  MutexLock lock(mutex_);
  picture_.source.reset();
  sound_.source.reset();
  sink_.reset();
  demuxer_.reset();
  file_.reset();
  queue_.discard();
}

void Playback::run() {
  MutexLock lock(mutex_);
  if (!closing_) {
    clock_.run();
    clockChanged();
  }
}

void Playback::stop() {
  MutexLock lock(mutex_);
  if (!closing_) {
    clock_.stop();
    clockChanged();
  }
}

bool Playback::running() {
  MutexLock lock(mutex_);
  return !closing_ && clock_.running();
}

clock::Ticks Playback::time() {
  MutexLock lock(mutex_);
  return closing_ ? 0 : clock_.position();
}

std::optional<clock::Ticks> Playback::soundPosition() {
  MutexLock lock(mutex_);
  if (closing_ || !sink_) {
    return std::nullopt;
  }
  return sink_->position();
}

void Playback::seek(clock::Ticks time) {
  MutexLock lock(mutex_);
  if (closing_) {
    return;
  }
  ++generation_;
  queue_.clear();
  decodeEnded_ = false;
  seekPending_ = true;
  if (onScreen_ && time >= onScreen_->shownAt && time < onScreen_->time) {
    time = onScreen_->time;
  }
  seekTarget_ = std::max<clock::Ticks>(time, 0);
  seekStreams(seekTarget_, seekTarget_);
}

void Playback::seekStreams(clock::Ticks target, clock::Ticks from) {
  clock_.seek(target);
  onScreen_.reset();
  // Asked for the very first frame, some containers would land after it.
  serial_ = demuxer_->seek(from > 0 ? from : kBeforeTheStart);
  soundWritten_ = kNoSound;
  soundEnded_ = !sound_.source;
  soundAwaited_ = sound_.source.has_value();
  // Until a picture of the new position is shown, the end is due at once.
  pictureEnd_ = decodedEnd_ = target;
  wakeAll();
}

Presented Playback::present(FrameTarget& target) {
  Lock lock(mutex_);
  lead_.asked(source_.now(), Display());
  // Only the timing record reads it; closed, the clock's sound is gone.
  clock::Ticks askedAt = timing::kRecording && !closing_ ? clock_.position() : 0;
  for (;;) {
    if (closing_) {
      return Presented::NotRunning;
    }
    if (soundStalled()) {
      startWithoutSound();
    }
    if (queue_.empty() && decodeEnded_) {
      if (waitForTheEnd(lock)) {
        return Presented::Ended;
      }
      continue;
    }
    if (!clock_.running()) {
      return Presented::NotRunning;
    }
    if (queue_.empty()) {
      waitForPicture(lock);
      continue;
    }
    if (passOverLate(lock, askedAt) || !waitForSound(lock, queue_.front().time)) {
      continue;
    }
    if (std::optional<clock::Ticks> overslept = waitForHandOver(lock)) {
      return show(lock, target, *overslept);
    }
  }
}

// The stream ends with its last picture's time on the screen, and so the
// sound up to then plays; stopped, it has ended already. False when the
// stream changed meanwhile.
bool Playback::waitForTheEnd(Lock& lock) {
  std::uint64_t generation = generation_;
  return !clock_.running() || clock_.waitFor(pictureEnd_, lock.native(), playerCue_, [&] {
    mutex_.assertHeld();

    return closing_ || generation != generation_ || !clock_.running();
  });
}

// The pictures wait behind sound that has yet to be played: the time goes
// on without them.
void Playback::waitForPicture(Lock& lock) {
  if (!demuxer_->stalled()) {
    playerCue_.wait_for(lock.native(), kPoll);
    return;
  }
  std::uint64_t generation = generation_;
  clock_.waitFor(clock_.position() + interval_, lock.native(), playerCue_, [&] {
    mutex_.assertHeld();

    return closing_ || generation != generation_ || !clock_.running() || !queue_.empty();
  });
}

// A front frame a whole interval late is passed over when the frame after
// it is due too; its successor may still be on its way (see
// waitForSuccessor). True when the queue or the stream changed.
bool Playback::passOverLate(Lock& lock, clock::Ticks askedAt) {
  const Frame& next = queue_.front();
  clock::Ticks now = clock_.position();
  if (next.time + interval_ > now) {
    return false;
  }
  if (queue_.size() > 1 && queue_.second().time <= now) {
    if (timing::kRecording) {
      timing::FramePassedOver(
          {next.time, queue_.second().time, askedAt, next.queuedAt, now, source_.now()});
    }
    queue_.pop();
    if (refillDue()) {
      decoderCue_.notify_all();
    }
    return true;
  }
  return queue_.size() == 1 && !decodeEnded_ && waitForSuccessor(lock, now);
}

// Waits until the front frame is to be handed over, its time less the
// lead: how long past that time it woke (0 when it did not wait), or
// nothing when the stream changed meanwhile.
std::optional<clock::Ticks> Playback::waitForHandOver(Lock& lock) {
  std::uint64_t generation = generation_;
  clock::Ticks handOver = queue_.front().time - lead_.lead();
  prepareQueued(handOver);
  bool waited = clock_.position() < handOver;
  if (!clock_.waitFor(handOver, lock.native(), playerCue_, [&] {
        mutex_.assertHeld();
        return closing_ || generation != generation_ || !clock_.running() || soundStalled();
      })) {
    return std::nullopt;
  }
  return waited ? clock_.position() - handOver : 0;
}

Presented Playback::show(Lock& lock, FrameTarget& target, clock::Ticks overslept) {
  Frame& next = queue_.front();
  clock::Ticks shownAt = clock_.position();
  bool shown = target.show(next);
  pictureEnd_ = next.time + interval_;
  onScreen_ = OnScreen{next.time, shownAt};
  queue_.pop();
  if (shown) {
    lead_.returned(source_.now(), overslept, Display());
  }
  frameTaken(lock);
  return shown ? Presented::Shown : Presented::Refused;
}

// The queued frames' buffers that the device is not ready for yet (new
// memory the decoder's thread took) get it ready (the first time they are
// shown, it would otherwise get ready then, and that frame would be late),
// while there is time before the next hand-over to spare. The lock stays
// held: the decoder may give a slot another buffer once it is no longer
// queued.
void Playback::prepareQueued(clock::Ticks handOver) {
  for (std::size_t index = 0; index < queue_.size(); ++index) {
    Frame& frame = queue_.queued(index);
    if (frame.pixels->prepared()) {
      continue;
    }
    if (handOver - clock_.position() < interval_ / 2) {
      return;
    }
    frame.pixels->prepare();
  }
}

// Each thread waits on a condition of its own, so that a frame queued or
// taken, or sound written, wakes only the thread that waits for it.
void Playback::wakeAll() {
  decoderCue_.notify_all();
  playerCue_.notify_all();
  soundCue_.notify_all();
}

// The decoder goes on whether the clock runs or not.
void Playback::clockChanged() {
  playerCue_.notify_all();
  soundCue_.notify_all();
}

void Playback::startWithoutSound() {
  if (soundAwaited_) {
    soundAwaited_ = false;
    sink_->startWithoutSound();
  }
}

// The reader holds all the picture it may while the sound's queue is
// empty: the first sound lies further on in the file than the pictures can
// wait for. The player's waits look at it at each poll of a starting clock.
bool Playback::soundStalled() { return soundAwaited_ && sink_->starting() && demuxer_->stalled(); }

// A frame taken may let the decoder refill the queue; on the virtual clock
// it has also moved the time on, which is what makes room in the silent
// sink.
void Playback::frameTaken(Lock& lock) {
  bool refill = refillDue();
  bool timeMoved = clock_.virtualTime();
  lock.unlockInHelper();
  if (refill) {
    decoderCue_.notify_all();
  }
  if (timeMoved) {
    soundCue_.notify_all();
  }
}

// Only on the virtual clock does the player wait for the sound to be
// written (see waitForSound).
void Playback::soundWritten(Lock& lock) {
  if (clock_.virtualTime()) {
    lock.unlockAndNotifyAllInHelper(playerCue_);
  }
}

// A frame a whole interval late, alone in the queue, waits for its
// successor, which is likely due too: true once the queue or the stream has
// changed. On the real clock it waits one interval at most, and then is
// shown late (false): a decoder slower than the movie has each of its
// frames shown as it comes, instead of each passed over for the next one
// with nothing on the screen and the update never returning. On the virtual
// clock decoding takes no time: it waits for the decoder.
bool Playback::waitForSuccessor(Lock& lock, clock::Ticks now) {
  std::uint64_t generation = generation_;
  auto changed = [&] {
    mutex_.assertHeld();
    return closing_ || generation != generation_ || !clock_.running() || queue_.size() != 1 ||
           decodeEnded_;
  };
  if (clock_.virtualTime()) {
    playerCue_.wait(lock.native(), changed);
    return true;
  }
  return !clock_.waitFor(now + interval_, lock.native(), playerCue_, changed);
}

// On the virtual clock time runs as fast as the pictures are decoded: it
// waits for the sound to be decoded as far, as a real device would have
// played it by then.
bool Playback::waitForSound(Lock& lock, clock::Ticks time) {
  if (!clock_.virtualTime()) {
    return true;
  }
  std::uint64_t generation = generation_;
  while (!soundEnded_ && !soundWaiting_ && soundWritten_ < time && !demuxer_->stalled()) {
    if (closing_ || generation != generation_ || !clock_.running()) {
      return false;
    }
    playerCue_.wait_for(lock.native(), kPoll);
  }
  return true;
}

// The first picture decoded opens the movie, and so does a damaged one that
// another follows; a file that ends within its first picture is refused.
bool Playback::decodeFirstFrames(OpenFailure& failure) {
  int packets = kOpenPackets;
  for (;;) {
    clock::Ticks time = 0;
    std::uint64_t serial = 0;
    if (picture_.source->next(picture_.decoded, time, serial, &packets) !=
        TrackDecoder::Got::Frame) {
      failure = {Error::InvalidFormat, "no picture of it can be decoded"};
      return false;
    }
    bool damaged = picture_.source->damaged();
    Frame& slot = queue_.reserve();
    bool converted = picture_.converter.convert(picture_.decoded, slot);
    Ffmpeg().av_frame_unref(picture_.decoded);
    if (converted) {
      slot.time = time;
      queue_.push();
    }
    if (converted && (!damaged || queue_.size() > 1)) {
      return true;
    }
  }
}

void Playback::decodeLoop() {
  Lock lock(mutex_);
  for (;;) {
    // Stopped, the decoder still fills the queue (and so finishes a seek),
    // so that the frames of the time the stream runs from are ready when it
    // does: the first frames are not decoded against their time.
    decoderCue_.wait(lock.native(), [&] {
      mutex_.assertHeld();
      return closing_ || seekPending_ || picture_.seeking || !decodeEnded_;
    });
    if (closing_) {
      return;
    }
    if (seekPending_) {
      startSeek();
    }
    decodeOne(lock);
  }
}

void Playback::decodeOne(Lock& lock) {
  lock.unlockInHelper();
  clock::Ticks time = 0;
  std::uint64_t serial = 0;
  TrackDecoder::Got got = picture_.source->next(picture_.decoded, time, serial);
  lock.lockInHelper();
  if (seekPending_) {
    startSeek();
  }
  // What was decoded from before a seek belongs to the old position.
  if (serial == serial_) {
    switch (got) {
      case TrackDecoder::Got::Frame:
        takePicture(lock, generation_, time);
        break;
      case TrackDecoder::Got::End:
        finishDecoding(lock, generation_);
        break;
      case TrackDecoder::Got::Closed:
        decodeEnded_ = true;
        playerCue_.notify_all();
        break;
    }
  }
  Ffmpeg().av_frame_unref(picture_.decoded);
}

// Sound is decoded as far ahead as its sink holds, and waits there: sound
// not yet played is never dropped.
void Playback::soundLoop() {
  std::uint64_t converting = 0;
  for (;;) {
    clock::Ticks time = 0;
    std::uint64_t serial = 0;
    TrackDecoder::Got got = sound_.source->next(sound_.frame, time, serial);
    if (got == TrackDecoder::Got::Closed) {
      return;
    }
    if (serial != converting) {
      sound_.converter->reset();
      converting = serial;
    }
    if (got == TrackDecoder::Got::End) {
      MutexLock lock(mutex_);
      if (serial == serial_) {
        soundEnded_ = true;
        startWithoutSound();
      }
      playerCue_.notify_all();
      continue;
    }
    int frames = sound_.converter->convert(sound_.frame);
    Ffmpeg().av_frame_unref(sound_.frame);
    if (frames > 0) {
      writeSound(serial, time, frames);
    }
  }
}

void Playback::writeSound(std::uint64_t serial, clock::Ticks time, int frames) {
  Lock lock(mutex_);
  holdBackFirstSound(lock, serial);
  while (!closing_ && serial == serial_ && !sink_->hasRoom(time, frames)) {
    if (!soundWaiting_) {
      soundWaiting_ = true;
      playerCue_.notify_all();
    }
    waitForRoom(lock, serial, time, frames);
  }
  soundWaiting_ = false;
  if (closing_ || serial != serial_) {
    return;
  }
  sink_->write(time, sound_.converter->samples(), frames);
  soundWritten_ = std::max(soundWritten_, time + audio::TimeOfFrame(frames, sink_->rate()));
  soundWritten(lock);
}

// Tests hold the first sound of each position back, as a decoder slowed
// by a busy machine does: the sink must wait for it.
void Playback::holdBackFirstSound(Lock& lock, std::uint64_t serial) {
  clock::Ticks delay = firstSoundDelay.load();
  if (delay <= 0 || sound_.heldBack == serial) {
    return;
  }
  sound_.heldBack = serial;
  soundCue_.wait_for(lock.native(), std::chrono::microseconds(delay / 10), [&] {
    mutex_.assertHeld();
    return closing_ || serial != serial_;
  });
}

// The sink makes room only as it plays; stopped, it waits for the run.
// Playing on the real clock, the wait lasts until the play head has made
// room for a refill beyond frames, so that the thread wakes a few times a
// second rather than for every packet. The virtual clock's time moves with
// the pictures, and with tests' own steps: the wait looks again now and then.
void Playback::waitForRoom(Lock& lock, std::uint64_t serial, clock::Ticks time, int frames) {
  if (!clock_.running()) {
    soundCue_.wait(lock.native());
    return;
  }
  if (clock_.virtualTime()) {
    soundCue_.wait_for(lock.native(), kPoll);
    return;
  }
  std::int64_t refilled = frames + std::int64_t{sink_->rate()} / kRefillsPerSecond;
  bool fits = refilled <= std::int64_t{sink_->rate()} * audio::kQueueSeconds;
  clock::Ticks roomAt = sink_->roomAt(time, fits ? static_cast<int>(refilled) : frames);
  clock_.waitFor(roomAt, lock.native(), soundCue_, [&] {
    mutex_.assertHeld();
    return closing_ || serial != serial_ || !clock_.running();
  });
}

void Playback::takePicture(Lock& lock, std::uint64_t generation, clock::Ticks time) {
  if (picture_.seeking) {
    SeekForward& seek = *picture_.seeking;
    // Pictures before the first key frame lack what they are decoded from.
    if (!seek.keySeen && !picture_.decoded->key_frame) {
      return;
    }
    seek.keySeen = true;
    if (time <= seek.target) {
      Ffmpeg().av_frame_unref(picture_.held);
      Ffmpeg().av_frame_move_ref(picture_.held, picture_.decoded);
      seek.holding = true;
      seek.heldTime = time;
      return;
    }
    if (retrySeekEarlier()) {
      return;
    }
    bool holding = seek.holding;
    clock::Ticks heldTime = seek.heldTime;
    picture_.seeking.reset();
    if (holding && !publish(lock, generation, picture_.held, heldTime)) {
      return;
    }
  }
  publish(lock, generation, picture_.decoded, time);
}

bool Playback::roomForPicture() {
  if (queue_.full()) {
    refilling_ = false;
  } else if (refillDue()) {
    refilling_ = true;
  }
  return refilling_;
}

bool Playback::refillDue() const { return queue_.size() <= kRefillBelow; }

bool Playback::publish(Lock& lock, std::uint64_t generation, AVFrame* picture, clock::Ticks time) {
  decoderCue_.wait(lock.native(), [&] {
    mutex_.assertHeld();
    return closing_ || generation != generation_ || roomForPicture();
  });
  if (closing_ || generation != generation_) {
    return false;
  }
  // Nobody else touches the reserved slot: it is converted into unlocked.
  Frame& slot = queue_.reserve();
  lock.unlockInHelper();
  bool converted = picture_.converter.convert(picture, slot);
  lock.lockInHelper();
  if (closing_ || generation != generation_) {
    return false;
  }
  if (converted) {
    slot.time = time;
    if (timing::kRecording) {
      slot.queuedAt = clock_.position();
    }
    decodedEnd_ = std::max(decodedEnd_, time + interval_);
    queue_.push();
    // The player waits for frames only while it has none or one (see
    // waitForSuccessor); a queue filling up further wakes nobody.
    if (queue_.size() <= 2) {
      lock.unlockAndNotifyAllInHelper(playerCue_);
      lock.lockInHelper();
    }
  }
  return true;
}

// A seek that found no key frame at or before its target starts again
// further back: containers that cannot tell key frames land on the frame
// asked for, or just after it.
bool Playback::retrySeekEarlier() {
  SeekForward& seek = *picture_.seeking;
  if (seek.holding || seek.from <= 0 || seek.retries >= kSeekRetries) {
    return false;
  }
  seek.from = seek.target - (kSeekBackoff << seek.retries);
  ++seek.retries;
  seek.keySeen = false;
  seekStreams(seek.target, seek.from);
  return true;
}

void Playback::finishDecoding(Lock& lock, std::uint64_t generation) {
  if (picture_.seeking && retrySeekEarlier()) {
    return;
  }
  if (picture_.seeking && picture_.seeking->holding) {
    clock::Ticks heldTime = picture_.seeking->heldTime;
    picture_.seeking.reset();
    if (!publish(lock, generation, picture_.held, heldTime)) {
      return;
    }
  }
  picture_.seeking.reset();
  decodeEnded_ = true;
  // The stream ends with its last picture: sound beyond it is not played,
  // however long its end takes to be noticed and the stream stopped.
  if (sink_) {
    sink_->endAt(std::max(pictureEnd_, decodedEnd_));
  }
  playerCue_.notify_all();
}

void Playback::startSeek() {
  seekPending_ = false;
  picture_.seeking = SeekForward{seekTarget_, seekTarget_};
  Ffmpeg().av_frame_unref(picture_.held);
}

}  // namespace winlayer::media

namespace winlayer {

void DelayFirstSound(std::int64_t ticks) { media::firstSoundDelay = ticks; }

}  // namespace winlayer
