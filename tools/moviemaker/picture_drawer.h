// Draws an intro's frames: a movie's picture scaled, turned and placed on
// a black frame. Each drawing thread has one of its own.
#pragma once

#include "encoding.h"
#include "picture_fit.h"

class PictureDrawer {
 public:
  // Frames for `encoder` (its size, format and range), the picture placed
  // by `fit` and turned clockwise by `quarterTurns`.
  PictureDrawer(const PictureFit& fit, int quarterTurns, const AVCodecContext* encoder);

  // A new frame showing `frame`.
  Owned<AVFrame> draw(const AVFrame* frame);

 private:
  // What the scaler was made for.
  struct ScalerInput {
    int width = 0;
    int height = 0;
    int format = -1;
    int colours = -1;
    bool fullRange = false;
    bool operator==(const ScalerInput&) const = default;
  };

  void prepareScaler(const AVFrame* frame);
  void place(AVFrame* canvas) const;

  PictureFit fit_;
  int quarterTurns_;
  AVPixelFormat format_;
  int width_;
  int height_;
  AVColorRange range_;
  // The movie's picture scaled, before it is placed.
  Owned<AVFrame> picture_;
  Owned<SwsContext> scaler_;
  ScalerInput scaled_;
};
