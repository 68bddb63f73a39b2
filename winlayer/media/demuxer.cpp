#include "demuxer.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include "ffmpeg.h"

namespace winlayer::media {
namespace {

// A queue is full at this much stream time or this many bytes: enough for
// sound laid seconds before or after its picture in the file.
constexpr clock::Ticks kQueueLength = 10 * clock::kTicksPerSecond;
constexpr std::int64_t kQueueBytes = 32 << 20;
// What the queues hold together when one of them, still empty, lets the
// others grow past their bounds.
constexpr std::int64_t kAllQueuesBytes = 96 << 20;
// A reader held at a queue's bound goes on once this much of it is free
// again, not for every packet taken: in a movie decoded faster than it
// plays, one wake for a second of it instead of one for each packet.
constexpr clock::Ticks kRefillLength = clock::kTicksPerSecond;
constexpr std::int64_t kRefillBytes = kQueueBytes / 10;

int Index(Track track) { return static_cast<int>(track); }
Track Other(Track track) { return track == Track::Video ? Track::Sound : Track::Video; }

}  // namespace

Demuxer::Demuxer(MovieFile& file) : file_(file), present_{true, file.hasSound()} {
  thread_ = std::thread(&Demuxer::readLoop, this);
}

Demuxer::~Demuxer() { close(); }

void Demuxer::close() {
  {
    MutexLock lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  MutexLock lock(mutex_);
  queues_[0].clear();
  queues_[1].clear();
}

Demuxer::Taken Demuxer::take(Track track, AVPacket* packet, std::uint64_t seenSerial,
                             bool endSeen) {
  MutexLock lock(mutex_);
  PacketQueue& queue = queues_[Index(track)];
  changed_.wait(lock.native(), [&] {
    mutex_.assertHeld();

    return closing_ || !queue.empty() ||
           (ended_[Index(track)] && !(endSeen && seenSerial == serial_));
  });
  if (closing_) {
    return {Taken::Closed, serial_, from_};
  }
  if (queue.pop(packet)) {
    Taken taken{Taken::Packet, serial_, from_};
    if (held_ && !mustWait(*held_, true)) {
      lock.unlockAndNotifyAll(changed_);
    }
    return taken;
  }
  return {Taken::End, serial_, from_};
}

std::uint64_t Demuxer::seek(clock::Ticks time) {
  MutexLock lock(mutex_);
  ++serial_;
  from_ = time;
  seekPending_ = true;
  queues_[0].clear();
  queues_[1].clear();
  ended_[0] = ended_[1] = false;
  changed_.notify_all();
  return serial_;
}

// Looked at now rather than as the reader stopped: a queue its decoder
// empties afterwards gets nothing more either.
bool Demuxer::stalled() {
  MutexLock lock(mutex_);
  return held_ && mustWait(*held_, true) && starving(Other(*held_));
}

bool Demuxer::starving(Track track) const {
  return present_[Index(track)] && queues_[Index(track)].empty() && !ended_[Index(track)];
}

bool Demuxer::mustWait(Track track, bool refilling) const {
  const PacketQueue& queue = queues_[Index(track)];
  if (queue.bytes() + queues_[Index(Other(track))].bytes() >= kAllQueuesBytes) {
    return true;
  }
  clock::Ticks length = refilling ? kQueueLength - kRefillLength : kQueueLength;
  std::int64_t bytes = refilling ? kQueueBytes - kRefillBytes : kQueueBytes;
  bool full = queue.length() >= length || queue.bytes() >= bytes;
  return full && !starving(Other(track));
}

void Demuxer::readLoop() {
  AVPacket* packet = Ffmpeg().av_packet_alloc();
  MutexLock lock(mutex_);
  while (packet != nullptr && !closing_) {
    if (seekPending_) {
      seekPending_ = false;
      clock::Ticks time = from_;
      lock.unlock();
      file_.seek(time);
      lock.lock();
      fileEnded_ = false;
      continue;
    }
    if (fileEnded_) {
      changed_.wait(lock.native(), [&] {
        mutex_.assertHeld();
        return closing_ || seekPending_;
      });
      continue;
    }
    std::uint64_t serial = serial_;
    Track track = Track::Video;
    clock::Ticks length = 0;
    lock.unlock();
    bool read = file_.read(packet, track, length);
    lock.lock();
    if (serial != serial_) {
      Ffmpeg().av_packet_unref(packet);
      continue;
    }
    if (!read) {
      fileEnded_ = true;
      ended_[0] = ended_[1] = true;
      changed_.notify_all();
      continue;
    }
    // A full queue waits for its decoder; sound is never dropped.
    if (mustWait(track, false)) {
      held_ = track;
      changed_.wait(lock.native(), [&] {
        mutex_.assertHeld();
        return closing_ || serial != serial_ || !mustWait(track, true);
      });
      held_.reset();
    }
    if (!closing_ && serial == serial_) {
      queues_[Index(track)].push(packet, length);
      lock.unlockAndNotifyAll(changed_);
      lock.lock();
    }
    Ffmpeg().av_packet_unref(packet);
  }
  Ffmpeg().av_packet_free(&packet);
}

TrackDecoder::TrackDecoder(Demuxer& demuxer, Track track, StreamDecoder& decoder)
    : demuxer_(demuxer), track_(track), decoder_(decoder), packet_(Ffmpeg().av_packet_alloc()) {}

TrackDecoder::~TrackDecoder() { Ffmpeg().av_packet_free(&packet_); }

TrackDecoder::Got TrackDecoder::next(AVFrame* frame, clock::Ticks& time, std::uint64_t& serial,
                                     int* packets) {
  for (;;) {
    // What the decoder holds comes out before more is taken.
    if (decoder_.receive(frame, time)) {
      serial = serial_;
      return Got::Frame;
    }
    if (ended_ && !endReported_) {
      endReported_ = true;
      serial = serial_;
      return Got::End;
    }
    if (packet_ == nullptr) {
      return Got::Closed;
    }
    if (packets != nullptr && (*packets)-- <= 0) {
      return Got::End;
    }
    Demuxer::Taken taken = demuxer_.take(track_, packet_, serial_, ended_);
    if (taken.what == Demuxer::Taken::Closed) {
      return Got::Closed;
    }
    if (taken.serial != serial_) {
      decoder_.restart(taken.from);
      serial_ = taken.serial;
      ended_ = endReported_ = false;
    }
    if (taken.what == Demuxer::Taken::End) {
      decoder_.send(nullptr);
      ended_ = true;
      continue;
    }
    decoder_.send(packet_);
    Ffmpeg().av_packet_unref(packet_);
  }
}

}  // namespace winlayer::media
