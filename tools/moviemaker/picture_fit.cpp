#include "picture_fit.h"

#include <algorithm>
#include <cmath>

namespace {

// 4:2:0 pictures have even sides.
int Even(double length) { return std::max(2, 2 * static_cast<int>(std::lround(length / 2))); }

bool WithinScreen(double width, double height) {
  return width <= kScreenWidth && height <= kScreenHeight;
}

// The frame holding a picture of width x height square pixels.
void ChooseFrame(double width, double height, const Options& options, PictureFit& fit) {
  if (options.sizeGiven) {
    fit.frameWidth = options.width;
    fit.frameHeight = options.height;
  } else if (!WithinScreen(width, height)) {
    fit.frameWidth = kScreenWidth;
    fit.frameHeight = kScreenHeight;
  } else if (options.stretch) {
    fit.frameWidth = Even(width);
    fit.frameHeight = Even(height);
  } else if (width * kScreenHeight >= height * kScreenWidth) {
    // The smallest frame of the screen's shape around the picture.
    fit.frameWidth = Even(width);
    fit.frameHeight = Even(width * kScreenHeight / kScreenWidth);
  } else {
    fit.frameHeight = Even(height);
    fit.frameWidth = Even(height * kScreenWidth / kScreenHeight);
  }
}

}  // namespace

PictureFit FitPicture(int width, int height, AVRational sampleAspect, const Options& options) {
  const double pixelAspect =
      sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) : 1.0;
  const double shownWidth = width * pixelAspect;
  PictureFit fit;
  ChooseFrame(shownWidth, height, options, fit);
  if (options.stretch) {
    fit.width = fit.frameWidth;
    fit.height = fit.frameHeight;
    return fit;
  }
  // The frame is stretched onto the screen: the picture's width over its
  // height in frame pixels that shows the movie's shape there.
  const double frameShape = static_cast<double>(fit.frameWidth) / fit.frameHeight;
  const double screenShape = static_cast<double>(kScreenWidth) / kScreenHeight;
  const double shape = shownWidth / height * frameShape / screenShape;
  if (shape * fit.frameHeight <= fit.frameWidth) {
    fit.height = fit.frameHeight;
    fit.width = std::min(fit.frameWidth, Even(fit.frameHeight * shape));
  } else {
    fit.width = fit.frameWidth;
    fit.height = std::min(fit.frameHeight, Even(fit.frameWidth / shape));
  }
  // Even offsets: the chroma planes start where the picture does.
  fit.x = (fit.frameWidth - fit.width) / 2 & ~1;
  fit.y = (fit.frameHeight - fit.height) / 2 & ~1;
  return fit;
}
