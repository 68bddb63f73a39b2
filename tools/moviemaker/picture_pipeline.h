// The pictures of an intro on two threads of their own, while the caller's
// reads and decodes the movie and codes its sound: on one the decoded
// frames are deinterlaced where they need it and scaled into place, on the
// other the intro's frames are encoded and written.
#pragma once

#include <mutex>
#include <optional>

#include "deinterlacer.h"
#include "frame_stage.h"
#include "intro_tracks.h"

class PicturePipeline {
 public:
  // Into `track` of `container`, whose writing `writing` guards;
  // `timeBase`: the decoded frames' times; `interlaced`: the container says
  // the movie is.
  PicturePipeline(PictureTrack& track, AVFormatContext* container, std::mutex& writing,
                  AVRational timeBase, bool interlaced);

  // Hands a decoded frame over; false once a stage has failed.
  bool give(const AVFrame* frame) { return scaling_.give(frame); }
  // No more frames: waits until the track is complete, and throws what
  // failed.
  void finish();

 private:
  void scale(AVFrame* frame);
  void encode(AVFrame* frame);

  // Each stage's alone.
  PictureTrack& track_;
  AVFormatContext* container_;
  AVRational timeBase_;
  bool interlaced_;
  std::optional<Deinterlacer> deinterlacer_;

  // The scaling hands on to the encoding, so it is stopped first.
  FrameStage encoding_;
  FrameStage scaling_;
};
