/*
 * Runs decoded frames through an FFmpeg filter graph of three parts: a buffer source, the
 * deinterlacing filter and a buffer sink. The constructor builds the graph once from the first
 * frame's size and pixel format. After that, filter() pushes one frame in and hands on whatever
 * the sink has ready, which may be nothing or several frames. A null frame at the end brings out
 * those the filter still holds.
 */
#include "deinterlacer.h"

#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace {

// One picture for each frame, each field's order as the frame says, and
// only the frames marked interlaced, so that a movie mixing both keeps its
// whole pictures as they are.
constexpr char kFilter[] = "bwdif=mode=send_frame:parity=auto:deint=interlaced";

}  // namespace

Deinterlacer::Deinterlacer(const AVFrame* first, AVRational timeBase)
    : graph_(Allocated(avfilter_graph_alloc())), out_(Allocated(av_frame_alloc())) {
  // The filter's slices on every core.
  graph_->nb_threads = 0;
  const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(first->format));
  const std::string what =
      std::string("cannot deinterlace pictures of ") + (format ? format : "this kind");
  // The pixel format goes in as its number, which the buffer source accepts as well as a name.
  const std::string source =
      "video_size=" + std::to_string(first->width) + "x" + std::to_string(first->height) +
      ":pix_fmt=" + std::to_string(first->format) + ":time_base=" + std::to_string(timeBase.num) +
      "/" + std::to_string(timeBase.den) + ":pixel_aspect=1/1";
  Check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", source.c_str(),
                                     nullptr, graph_.get()),
        kFailed, what);
  Check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph_.get()),
        kFailed, what);
  // Names are seen from the graph's side: the source's output feeds the filter's open input "in",
  // so it belongs in outputs, and the sink in inputs.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs && inputs) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
  }
  const int parsed = outputs && inputs ? avfilter_graph_parse_ptr(graph_.get(), kFilter, &inputs,
                                                                  &outputs, nullptr)
                                       : AVERROR(ENOMEM);
  // Freed before the check, which may throw; parsing may have changed both pointers, and freeing
  // null is harmless.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  Check(parsed, kFailed, what);
  Check(avfilter_graph_config(graph_.get(), nullptr), kFailed, what);
}

void Deinterlacer::filter(const AVFrame* frame, const std::function<void(const AVFrame*)>& take) {
  // The source takes its own reference of the frame.
  Check(av_buffersrc_write_frame(source_, frame), kFailed, "deinterlacing failed");
  for (;;) {
    const int got = av_buffersink_get_frame(sink_, out_.get());
    // EAGAIN means the filter wants another frame first, EOF that it is drained.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
      return;
    }
    Check(got, kFailed, "deinterlacing failed");
    // The frame is lent for this call only: it is unreferenced and reused right after.
    take(out_.get());
    av_frame_unref(out_.get());
  }
}
