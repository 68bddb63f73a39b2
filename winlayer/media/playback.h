// A movie playing: the demuxer reads ahead for both streams; a thread of
// the layer's decodes the pictures ahead into a small queue of converted
// frames, another feeds the sound to its sink; the stream clock says when
// each frame is due; the player's thread only waits and copies.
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
#include "frame_queue.h"
#include "movie_file.h"
#include "present_lead.h"

namespace winlayer::mmstream {

// What shows a frame: a sample writing it into its surface.
class FrameTarget {
 public:
  // May take the frame's pixels, leaving others of the same size in their
  // place for the frame slot to be converted into again.
  virtual HRESULT show(Frame& frame) = 0;

 protected:
  ~FrameTarget() = default;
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

  // Waits for the frame that is due next and has target show it: S_OK (or
  // target's failure), MS_S_ENDOFSTREAM once every frame has been shown
  // and the last one's time is over,
  // MS_E_NOTRUNNING while stopped. Frames a whole interval late are passed
  // over for the one that is due. A frame is shown ahead of its time by
  // what the program has been taking to put one on the screen (see
  // PresentLead).
  HRESULT present(FrameTarget& target);

  // Stops for good: the thread joined, the sound and the file closed.
  void close();

 private:
  Playback(std::unique_ptr<MovieFile> file, std::unique_ptr<audio::Sink> sink,
           clock::TimeSource& source);

  bool decodeFirstFrames(OpenFailure& failure);
  void wakeAll();
  void clockChanged();
  void frameTaken(std::unique_lock<std::mutex>& lock);
  void soundWritten(std::unique_lock<std::mutex>& lock);
  void decodeLoop();
  void decodeOne(std::unique_lock<std::mutex>& lock);
  void soundLoop();
  void writeSound(std::uint64_t serial, clock::Ticks time, int frames);
  void waitForRoom(std::unique_lock<std::mutex>& lock, std::uint64_t serial, clock::Ticks time,
                   int frames);
  bool waitForSuccessor(std::unique_lock<std::mutex>& lock, clock::Ticks now);
  bool waitForSound(std::unique_lock<std::mutex>& lock, clock::Ticks time);
  void prepareQueued(clock::Ticks handOver);
  void takePicture(std::unique_lock<std::mutex>& lock, std::uint64_t generation, clock::Ticks time);
  bool publish(std::unique_lock<std::mutex>& lock, std::uint64_t generation, AVFrame* picture,
               clock::Ticks time);
  // Whether the decoder may queue a picture now (see kRefillBelow).
  bool roomForPicture();
  // Whether the queue is as low as the decoder refills it from.
  bool refillDue() const;
  bool retrySeekEarlier();
  void finishDecoding(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
  void startSeek();
  void seekStreams(clock::Ticks target, clock::Ticks from);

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

  std::unique_ptr<MovieFile> file_;
  std::unique_ptr<Demuxer> demuxer_;
  std::unique_ptr<audio::Sink> sink_;
  const int width_;
  const int height_;
  const clock::Ticks interval_;
  const clock::Ticks duration_;

  clock::TimeSource& source_;
  std::mutex mutex_;
  // What the picture decoder, the player's thread and the sound thread
  // each wait on.
  std::condition_variable decoderCue_;
  std::condition_variable playerCue_;
  std::condition_variable soundCue_;
  clock::StreamClock clock_;
  PresentLead lead_;
  FrameQueue queue_;
  std::uint64_t generation_ = 0;  // moves on with every seek and the close
  bool closing_ = false;
  bool decodeEnded_ = false;
  bool refilling_ = true;        // the decoder fills the queue up, from empty or low
  clock::Ticks pictureEnd_ = 0;  // when the last picture shown gives way
  // The last picture shown since the latest seek: its time, and the position
  // it was handed over at (ahead of that time by the lead).
  struct OnScreen {
    clock::Ticks time;
    clock::Ticks shownAt;
  };
  std::optional<OnScreen> onScreen_;
  clock::Ticks decodedEnd_ = 0;  // when the last picture decoded gives way
  bool seekPending_ = false;
  clock::Ticks seekTarget_ = 0;
  // The demuxer's serial of the current position: what was decoded from
  // other packets is dropped.
  std::uint64_t serial_ = 0;
  // The end of the sound written to the sink at this serial, and whether
  // the sound has ended (or there is none).
  clock::Ticks soundWritten_ = 0;
  bool soundEnded_ = true;
  bool soundWaiting_ = false;  // for room in the sink

  // The picture decoder thread's own.
  std::optional<TrackDecoder> pictureSource_;
  PictureConverter pictures_;
  AVFrame* decoded_ = nullptr;
  AVFrame* held_ = nullptr;
  std::optional<SeekForward> seeking_;
  std::thread thread_;

  // The sound thread's own.
  std::optional<TrackDecoder> soundSource_;
  std::optional<SoundConverter> sound_;
  AVFrame* soundFrame_ = nullptr;
  std::thread soundThread_;
};

}  // namespace winlayer::mmstream
