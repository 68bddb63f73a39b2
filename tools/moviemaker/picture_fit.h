// Where a movie's picture goes in the frames of an intro, which the player
// stretches over its 640 x 480 screen.
#pragma once

#include "options.h"

struct PictureFit {
  int frameWidth = 0;
  int frameHeight = 0;
  // The movie's picture within the frame; the rest is black.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// For a movie of width x height pixels, each `sampleAspect` wide (1 when
// not known): options.stretch fills the frame, otherwise the picture keeps
// its shape on the screen. The frame is options' size when given, else a
// picture within the screen keeps its size, a larger one is scaled down.
PictureFit FitPicture(int width, int height, AVRational sampleAspect, const Options& options);
