// The demo's picture: a starfield giving way to a plasma with copper bars,
// the title dropping in letter by letter, and a fade to black at the end.
#pragma once

#include <vector>

#include "programme.h"

namespace demo {

class Scene {
 public:
  Scene(int width, int height);
  // Draws the picture at `time` seconds into a movie of `length` seconds.
  void draw(double time, double length, Picture& picture) const;

 private:
  struct Star {
    double x, y, depth;
  };

  void drawPlasma(double time, double level, Picture& picture) const;
  void drawStars(double time, double level, Picture& picture) const;
  void drawBars(double time, double level, Picture& picture) const;
  void drawTitle(double time, Picture& picture) const;

  int width_;
  int height_;
  // Lengths at 640 x 480 times this.
  double scale_;
  // Distances from two points, in steps of the plasma's sine table.
  std::vector<int> ripple_;
  std::vector<int> swirl_;
  std::vector<Star> stars_;
};

}  // namespace demo
