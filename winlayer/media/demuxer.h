// Reads a movie file ahead of its decoders on a thread of its own, into a
// bounded packet queue per stream, so that each decoder gets its packets
// however far apart the file lays the picture and the sound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <thread>

#include "movie_file.h"
#include "packet_queue.h"
#include "runtime/locks.h"

namespace winlayer::media {

class Demuxer {
 public:
  // Starts reading at once.
  explicit Demuxer(MovieFile& file);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  struct Taken {
    enum { Packet, End, Closed } what;
    // Counts the seeks: packets after a seek have a new serial.
    std::uint64_t serial;
    // Where the reading went on from at that serial.
    clock::Ticks from;
  };
  // Waits for the track's next packet, or its end. After the end of the
  // serial it saw (endSeen), it waits for a seek.
  Taken take(Track track, AVPacket* packet, std::uint64_t seenSerial, bool endSeen);

  // Drops what was read ahead and reads on from the key frame at or before
  // time; the serial of what comes from there.
  std::uint64_t seek(clock::Ticks time);

  // Ends the reading for good; waiting takers get Closed.
  void close();

  // Whether the reader waits at the bound of all the queues together while
  // a stream has nothing queued: that stream gets no more until the others
  // are played.
  bool stalled();

 private:
  void readLoop();
  // Whether the reader holds its packet back; refilling, until the queue
  // has room for more than one.
  bool mustWait(Track track, bool refilling) const REQUIRES(mutex_);
  bool starving(Track track) const REQUIRES(mutex_);

  MovieFile& file_;
  Mutex mutex_;
  std::condition_variable changed_;
  PacketQueue queues_[2] GUARDED_BY(mutex_);
  bool present_[2];                                    // set as it opens
  bool ended_[2] GUARDED_BY(mutex_) = {false, false};  // after what is queued, the track ends
  bool fileEnded_ GUARDED_BY(mutex_) = false;
  std::uint64_t serial_ GUARDED_BY(mutex_) = 0;
  clock::Ticks from_ GUARDED_BY(mutex_) = 0;
  bool seekPending_ GUARDED_BY(mutex_) = false;
  // The track whose packet the reader holds back.
  std::optional<Track> held_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// A stream's decoder fed by the demuxer: its frames in order, each with the
// serial of the packets it was decoded from. One thread uses it.
class TrackDecoder {
 public:
  TrackDecoder(Demuxer& demuxer, Track track, StreamDecoder& decoder);
  ~TrackDecoder();
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;

  enum class Got { Frame, End, Closed };
  // Waits for the next frame, with its stream time. End comes once per
  // serial, after its last frame; then the next call waits for a seek.
  // With packets, End also comes once that many packets gave no frame.
  Got next(AVFrame* frame, clock::Ticks& time, std::uint64_t& serial, int* packets = nullptr);
  // Whether the last frame was decoded from damaged data.
  bool damaged() const { return decoder_.damaged(); }

 private:
  Demuxer& demuxer_;
  const Track track_;
  StreamDecoder& decoder_;
  AVPacket* packet_;
  std::uint64_t serial_ = 0;
  bool ended_ = false;  // the decoder was sent the end
  bool endReported_ = false;
};

}  // namespace winlayer::media
