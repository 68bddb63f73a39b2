// The pictures of an intro on threads of their own, while the caller's
// reads and decodes the movie and codes its sound: one times the decoded
// frames (deinterlacing them where they need it) and hands out those to be
// shown, a few draw them (scaled into place) side by side, one encodes and
// writes the drawn frames in their order.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "deinterlacer.h"
#include "intro_tracks.h"

class PicturePipeline {
 public:
  // Into `track` of `container`, whose writing `writing` guards;
  // `timeBase`: the decoded frames' times; `interlaced`: the container says
  // the movie is; the pictures placed by `fit`, turned by `quarterTurns`.
  PicturePipeline(PictureTrack& track, AVFormatContext* container, std::mutex& writing,
                  AVRational timeBase, bool interlaced, const PictureFit& fit, int quarterTurns);
  // Stops every thread and waits for them.
  ~PicturePipeline();
  PicturePipeline(const PicturePipeline&) = delete;
  PicturePipeline& operator=(const PicturePipeline&) = delete;

  // Hands a reference to a decoded frame over, waiting while the threads
  // are that far behind; false once one of them has failed.
  bool give(const AVFrame* frame);
  // No more frames: waits until the track is complete, and throws what
  // failed.
  void finish();

 private:
  // A frame to be drawn, or drawn, for `count` of the intro's frames from
  // `first` on; none: the end.
  struct Shown {
    Owned<AVFrame> frame;
    std::int64_t first = 0;
    std::int64_t count = 0;
  };

  void time();
  void timeFrame(AVFrame* frame);
  void show(const AVFrame* frame, std::int64_t first, std::int64_t count);
  void draw(std::size_t worker);
  void encode();
  void fail();
  void stopAll();

  PictureTrack& track_;
  AVFormatContext* container_;
  AVRational timeBase_;
  bool interlaced_;
  PictureFit fit_;
  int quarterTurns_;
  // The timing thread's alone.
  std::optional<Deinterlacer> deinterlacer_;
  std::size_t handedOut_ = 0;

  // Each queue does its own locking: the decoded frames (nullptr: the
  // end), and each drawing thread's frames to draw and drawn, taken in
  // turn.
  BoundedQueue<Owned<AVFrame>> decoded_;
  std::vector<std::unique_ptr<BoundedQueue<Shown>>> toDraw_;
  std::vector<std::unique_ptr<BoundedQueue<Shown>>> drawn_;

  std::mutex failureLock_;
  // Guarded by failureLock_: what a thread failed with first.
  std::exception_ptr failure_;

  std::vector<std::thread> threads_;
};
