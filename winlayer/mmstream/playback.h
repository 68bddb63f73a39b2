// A movie playing: a thread of the layer's decodes ahead into a small queue
// of converted frames and feeds the sound; the stream clock says when each
// frame is due; the player's thread only waits and copies.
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
#include "frame_queue.h"
#include "movie_file.h"

namespace winlayer::mmstream {

// What shows a frame: a sample writing it into its surface.
class FrameTarget {
 public:
  virtual HRESULT show(const Frame& frame) = 0;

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
  void seek(clock::Ticks time);

  // Waits for the frame that is due next and has target show it: S_OK (or
  // target's failure), MS_S_ENDOFSTREAM once every frame has been shown,
  // MS_E_NOTRUNNING while stopped. Frames a whole interval late are passed
  // over for the one that is due.
  HRESULT present(FrameTarget& target);

  // Stops for good: the thread joined, the sound and the file closed.
  void close();

 private:
  Playback(std::unique_ptr<MovieFile> file, std::unique_ptr<audio::Sink> sink,
           clock::TimeSource& source);

  bool decodeFirstFrame(OpenFailure& failure);
  void decodeLoop();
  void decodeOne(std::unique_lock<std::mutex>& lock);
  int convertSound();
  void takePicture(std::unique_lock<std::mutex>& lock, std::uint64_t generation, clock::Ticks time);
  bool publish(std::unique_lock<std::mutex>& lock, std::uint64_t generation, AVFrame* picture,
               clock::Ticks time);
  bool retrySeekEarlier(std::unique_lock<std::mutex>& lock);
  void finishDecoding(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
  void startSeek(std::unique_lock<std::mutex>& lock);
  void seekFile(clock::Ticks time);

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
  std::unique_ptr<audio::Sink> sink_;
  const int width_;
  const int height_;
  const clock::Ticks interval_;
  const clock::Ticks duration_;

  std::mutex mutex_;
  std::condition_variable changed_;
  clock::StreamClock clock_;
  FrameQueue queue_;
  std::uint64_t generation_ = 0;  // moves on with every seek and the close
  bool closing_ = false;
  bool decodeEnded_ = false;
  bool seekPending_ = false;
  clock::Ticks seekTarget_ = 0;

  // The decoder thread's own.
  PictureConverter pictures_;
  std::optional<SoundConverter> sound_;
  AVFrame* decoded_ = nullptr;
  AVFrame* held_ = nullptr;
  std::optional<SeekForward> seeking_;
  std::thread thread_;
};

}  // namespace winlayer::mmstream
