#include "picture_drawer.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

int SwsColourSpace(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_UNSPECIFIED:
      // What high-definition movies are made in when they do not say.
      return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default:
      return frame->colorspace;
  }
}

bool FullRange(int format, AVColorRange range) {
  return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Copies a plane of `width` x `height` bytes turned clockwise by
// `quarterTurns` (1 to 3).
void TurnPlane(const std::uint8_t* from, int fromPitch, int width, int height, std::uint8_t* to,
               int toPitch, int quarterTurns) {
  const bool across = quarterTurns % 2 == 1;
  const int toWidth = across ? height : width;
  const int toHeight = across ? width : height;
  for (int y = 0; y < toHeight; ++y) {
    for (int x = 0; x < toWidth; ++x) {
      int fromX = width - 1 - x, fromY = height - 1 - y;  // half a turn
      if (quarterTurns == 1) {
        fromX = y;
        fromY = height - 1 - x;
      } else if (quarterTurns == 3) {
        fromX = width - 1 - y;
        fromY = x;
      }
      to[y * toPitch + x] = from[fromY * fromPitch + fromX];
    }
  }
}

}  // namespace

PictureDrawer::PictureDrawer(const PictureFit& fit, int quarterTurns, const AVCodecContext* encoder)
    : fit_(fit),
      quarterTurns_(quarterTurns),
      format_(encoder->pix_fmt),
      width_(encoder->width),
      height_(encoder->height),
      range_(encoder->color_range),
      picture_(Allocated(av_frame_alloc())) {
  picture_->format = format_;
  // The movie's own way up, turned into place.
  const bool across = quarterTurns_ % 2 == 1;
  picture_->width = across ? fit_.height : fit_.width;
  picture_->height = across ? fit_.width : fit_.height;
  Check(av_frame_get_buffer(picture_.get(), 0), kFailed, "no memory for a frame");
}

Owned<AVFrame> PictureDrawer::draw(const AVFrame* frame) {
  prepareScaler(frame);
  // The scaler may write past the end of a row, into the bars: it scales
  // into a frame of its own, copied into place.
  sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, picture_->data,
            picture_->linesize);
  Owned<AVFrame> canvas(Allocated(av_frame_alloc()));
  canvas->format = format_;
  canvas->width = width_;
  canvas->height = height_;
  Check(av_frame_get_buffer(canvas.get(), 0), kFailed, "no memory for a frame");
  std::ptrdiff_t linesizes[4];
  std::copy(canvas->linesize, canvas->linesize + 4, linesizes);
  Check(av_image_fill_black(canvas->data, linesizes, format_, range_, width_, height_), kFailed,
        "no black for the bars");
  place(canvas.get());
  return canvas;
}

// A scaler for the frame's size, format and colours, unless the last one
// was made for the same.
void PictureDrawer::prepareScaler(const AVFrame* frame) {
  const ScalerInput input{frame->width, frame->height, frame->format, SwsColourSpace(frame),
                          FullRange(frame->format, frame->color_range)};
  if (scaler_ && input == scaled_) {
    return;
  }
  scaler_.reset(sws_getContext(frame->width, frame->height,
                               static_cast<AVPixelFormat>(frame->format), picture_->width,
                               picture_->height, format_, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) {
    throw MovieError(kFailed, std::string("cannot scale pictures of ") +
                                  av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
  }
  // Into the colours the intro's frames say they are in.
  sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(input.colours), input.fullRange,
                           sws_getCoefficients(SWS_CS_ITU601), FullRange(format_, range_), 0,
                           1 << 16, 1 << 16);
  scaled_ = input;
}

// Copies the scaled picture into its place on the frame, turned as asked.
void PictureDrawer::place(AVFrame* canvas) const {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format_);
  std::uint8_t* at[4] = {};
  for (int plane = 0; plane < 4 && canvas->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int x = chroma ? fit_.x >> layout->log2_chroma_w : fit_.x;
    const int y = chroma ? fit_.y >> layout->log2_chroma_h : fit_.y;
    at[plane] = canvas->data[plane] + y * canvas->linesize[plane] + x;
  }
  if (quarterTurns_ == 0) {
    av_image_copy(at, canvas->linesize, const_cast<const std::uint8_t**>(picture_->data),
                  picture_->linesize, format_, fit_.width, fit_.height);
    return;
  }
  for (int plane = 0; plane < 4 && at[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    TurnPlane(picture_->data[plane], picture_->linesize[plane],
              chroma ? picture_->width >> layout->log2_chroma_w : picture_->width,
              chroma ? picture_->height >> layout->log2_chroma_h : picture_->height, at[plane],
              canvas->linesize[plane], quarterTurns_);
  }
}
