// Weaves no combs into an intro: an interlaced movie's frames are made
// whole pictures with FFmpeg's bwdif filter before they are scaled.
#pragma once

#include <functional>
#include <memory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
}

#include "encoding.h"

class Deinterlacer {
 public:
  // For frames like `first`, their times in `timeBase`.
  Deinterlacer(const AVFrame* first, AVRational timeBase);

  // Passes a frame (nullptr: the end) in, and each frame that comes out to
  // `take`, its time in `pts`, in timeBase(). Frames the decoder does not
  // call interlaced come out as they went in.
  void filter(const AVFrame* frame, const std::function<void(const AVFrame*)>& take);
  // The filter times its frames in half the frames' time base, as its
  // mode that makes a picture of each field needs.
  AVRational timeBase() const { return av_buffersink_get_time_base(sink_); }

 private:
  struct GraphFreer {
    void operator()(AVFilterGraph* p) { avfilter_graph_free(&p); }
  };

  std::unique_ptr<AVFilterGraph, GraphFreer> graph_;
  // Both owned by the graph.
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  Owned<AVFrame> out_;
};
