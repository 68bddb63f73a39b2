/*
 * Paints one frame as a function of time alone, so frames can be drawn in any order. The
 * constructor prepares distance tables and stars, which draw then only reads. Each frame is built
 * up in layers on the same pixels: plasma, stars, bars, then the title, with the fade to black
 * last so that it covers them all. The order matters, because the plasma overwrites pixels while
 * the later layers blend with what they find.
 */
#include "demo_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string_view>

#include "bitmap_font.h"
#include "demo_timing.h"

namespace demo {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Must stay a power of two: table positions are wrapped with & (kSineSteps - 1).
constexpr int kSineSteps = 1024;
constexpr int kStarCount = 400;
constexpr std::string_view kTitle = "Orvane Fast Intro";
constexpr std::string_view kCredit = "by Pimbal/Dorrik";

struct Color {
  double r, g, b;
};

Color Unpack(std::uint32_t pixel) {
  return {double((pixel >> 16) & 0xFF), double((pixel >> 8) & 0xFF), double(pixel & 0xFF)};
}

// Clamps first, since converting a negative double to an unsigned type is undefined. Fractions are
// cut off and the top byte stays 0.
std::uint32_t Pack(Color c) {
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)); };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Color Mix(Color a, Color b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

const std::array<double, kSineSteps>& SineTable() {
  static const auto table = [] {
    std::array<double, kSineSteps> values{};
    for (int i = 0; i < kSineSteps; ++i) {
      values[i] = std::sin(kTwoPi * i / kSineSteps);
    }
    return values;
  }();
  return table;
}

// Blends a rectangle towards `color` by `alpha`, clipped to the picture.
void FillRect(Picture& picture, int left, int top, int size, Color color, double alpha) {
  const int x0 = std::max(left, 0);
  const int y0 = std::max(top, 0);
  const int x1 = std::min(left + size, picture.width);
  const int y1 = std::min(top + size, picture.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      picture.at(x, y) = Pack(Mix(Unpack(picture.at(x, y)), color, alpha));
    }
  }
}

void Darken(Picture& picture, double level) {
  if (level >= 1) {
    return;
  }
  // A scale of 256 makes the shift by 8 the matching division: level 0.5 gives 128, which turns
  // 255 into 127.
  const auto factor = static_cast<std::uint32_t>(std::clamp(level, 0.0, 1.0) * 256);
  for (std::uint32_t& pixel : picture.pixels) {
    const std::uint32_t red = ((pixel >> 16 & 0xFF) * factor) >> 8;
    const std::uint32_t green = ((pixel >> 8 & 0xFF) * factor) >> 8;
    const std::uint32_t blue = ((pixel & 0xFF) * factor) >> 8;
    pixel = red << 16 | green << 8 | blue;
  }
}

// Distances from (cx, cy), in sine table steps of one wave per `wavelength`.
std::vector<int> DistanceTable(int width, int height, double cx, double cy, double wavelength) {
  // Values may run past kSineSteps; drawPlasma wraps them after adding its phase. With a
  // wavelength of 128, a pixel 64 away gets 512, half a wave.
  std::vector<int> table(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double distance = std::hypot(x - cx, y - cy);
      table[static_cast<std::size_t>(y) * width + x] =
          static_cast<int>(distance / wavelength * kSineSteps);
    }
  }
  return table;
}

// One wave of sin(2 pi x / wavelength + phase) for x = 0 .. count - 1.
std::vector<double> Wave(int count, double wavelength, double phase) {
  std::vector<double> values(count);
  for (int i = 0; i < count; ++i) {
    values[i] = std::sin(kTwoPi * i / wavelength + phase);
  }
  return values;
}

// The mask brings negative angles into the table too: -pi/2 is -256 steps, which becomes 768.
int Phase(double radians) {
  return static_cast<int>(radians / kTwoPi * kSineSteps) & (kSineSteps - 1);
}

}  // namespace

// The distances depend on the size alone, so they are worked out once. Pictures passed to draw
// must have this same size, as the layers loop over it without a check.
Scene::Scene(int width, int height)
    : width_(width),
      height_(height),
      scale_(width / 640.0),
      ripple_(DistanceTable(width, height, width * 0.5, height * 0.5, width * 0.2)),
      swirl_(DistanceTable(width, height, width * 0.15, height * 0.8, width * 0.33)) {
  // A fixed seed gives each Scene of one build the same stars.
  std::mt19937 random(1997);
  std::uniform_real_distribution<double> spread(-1, 1);
  std::uniform_real_distribution<double> depth(0, 1);
  for (int i = 0; i < kStarCount; ++i) {
    stars_.push_back({spread(random), spread(random), depth(random)});
  }
}

void Scene::draw(double time, double length, Picture& picture) const {
  // Before the plasma starts nothing else covers the old pixels, and the stars would blend with
  // them.
  std::fill(picture.pixels.begin(), picture.pixels.end(), 0);
  const double plasma = Ramp(time, kPlasmaFrom, kPlasmaFull);
  // While one gives way to the other both are drawn: at 3.0 s each has level 0.5.
  if (plasma > 0) {
    drawPlasma(time, plasma, picture);
  }
  if (plasma < 1) {
    drawStars(time, 1 - plasma, picture);
  }
  drawBars(time, Ramp(time, kBarsFrom, kBarsFrom + 1), picture);
  drawTitle(time, picture);
  Darken(picture, PictureFade(time, length));
}

// Five waves summed, coloured through a palette that cycles with time.
void Scene::drawPlasma(double time, double level, Picture& picture) const {
  const auto& sine = SineTable();
  const std::vector<double> across = Wave(width_, width_ * 0.37, time * 1.1);
  const std::vector<double> down = Wave(height_, height_ * 0.53, -time * 0.8);
  // Long enough for x + y, which reaches width_ + height_ - 2.
  const std::vector<double> diagonal =
      Wave(width_ + height_, (width_ + height_) * 0.29, time * 0.6);
  const int ripplePhase = Phase(-time * 2.2);
  const int swirlPhase = Phase(time * 1.3);

  std::array<std::uint32_t, 256> palette;
  // Colours are worked out once a frame and looked up per pixel. The offsets 2.1 and 4.2 set the
  // channels about a third of a turn apart, and no channel passes half brightness.
  for (int i = 0; i < 256; ++i) {
    const double hue = kTwoPi * i / 256 + time * 0.7;
    const double brightness = 0.5 * level * 255;
    palette[i] = Pack({(0.5 + 0.5 * std::sin(hue)) * brightness,
                       (0.5 + 0.5 * std::sin(hue + 2.1)) * brightness,
                       (0.5 + 0.5 * std::sin(hue + 4.2)) * brightness});
  }
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
      const double sum = across[x] + down[y] + diagonal[x + y] +
                         sine[(ripple_[i] + ripplePhase) & (kSineSteps - 1)] +
                         sine[(swirl_[i] + swirlPhase) & (kSineSteps - 1)];
      // The sum of five sines lies in -5 .. 5 and maps to 0 .. 255: -5 gives 0 and 0 gives 127.
      const int index = std::clamp(static_cast<int>((sum / 5 * 0.5 + 0.5) * 255), 0, 255);
      picture.at(x, y) = palette[index];
    }
  }
}

// Stars flying at the viewer, larger and brighter as they come near.
void Scene::drawStars(double time, double level, Picture& picture) const {
  const double centreX = width_ * 0.5;
  const double centreY = height_ * 0.5;
  for (const Star& star : stars_) {
    // Starts at star.depth, falls by 0.32 a second and wraps back to 1: from 0.5 it is 0.18 after
    // one second. Skipping the nearest stars bounds the divisions below; what still lands outside
    // the picture is clipped by FillRect.
    const double depth = 1 - std::fmod(1 - star.depth + time * 0.32, 1.0);
    if (depth < 0.04) {
      continue;
    }
    const int x = static_cast<int>(centreX + star.x / depth * centreX * 0.6);
    const int y = static_cast<int>(centreY + star.y / depth * centreY * 0.6);
    const int size = std::max(1, static_cast<int>((depth < 0.25  ? 3
                                                   : depth < 0.6 ? 2
                                                                 : 1) *
                                                  scale_));
    const double brightness = std::clamp(1.2 - depth, 0.0, 1.0) * level;
    FillRect(picture, x, y, size, {255, 255, 255}, brightness);
  }
}

// Three bars of light swinging up and down, brightest along their middle.
void Scene::drawBars(double time, double level, Picture& picture) const {
  if (level <= 0) {
    return;
  }
  constexpr std::array<Color, 3> kColors = {{{255, 70, 60}, {70, 255, 130}, {90, 150, 255}}};
  const double half = 18 * scale_;
  for (int k = 0; k < static_cast<int>(kColors.size()); ++k) {
    const double centre = height_ * (0.5 + 0.34 * std::sin(time * 1.3 + k * 2.1));
    for (int y = std::max(0, int(centre - half)); y < std::min(height_, int(centre + half)); ++y) {
      // glow both darkens the colour and thins it: halfway to the edge it is 0.71, so at full
      // level 71% of the colour goes on with alpha 0.6.
      const double glow = std::cos(std::abs(y - centre) / half * std::numbers::pi / 2);
      const double alpha = glow * 0.85 * level;
      for (int x = 0; x < width_; ++x) {
        picture.at(x, y) =
            Pack(Mix(Unpack(picture.at(x, y)), Mix({0, 0, 0}, kColors[k], glow), alpha));
      }
    }
  }
}

// The title and the credit drop in letter by letter, then sway; each dot a
// block with a shadow, shaded from its top row to its bottom row.
void Scene::drawTitle(double time, Picture& picture) const {
  struct Line {
    std::string_view text;
    int dot;
    double top;
    double from;
    Color upper, lower;
  };
  const int titleDot = std::max(1, static_cast<int>(6 * scale_));
  const int creditDot = std::max(1, static_cast<int>(4 * scale_));
  const Line lines[] = {
      {kTitle, titleDot, height_ * 0.34, kTitleFrom, {255, 236, 110}, {235, 90, 30}},
      {kCredit,
       creditDot,
       height_ * 0.34 + (bitmap_font::kHeight * titleDot) + 24 * scale_,
       kCreditFrom,
       {210, 250, 255},
       {60, 150, 255}},
  };
  const int shadow = std::max(1, titleDot / 2);
  // The shadows of both lines go first, so that none falls on a letter already drawn.
  for (bool shadows : {true, false}) {
    for (const Line& line : lines) {
      const int left = (width_ - bitmap_font::TextWidth(line.text) * line.dot) / 2;
      bitmap_font::ForEachDot(line.text, [&](int index, int x, int y) {
        // Letters start 0.07 s apart, spaces counted, and take 0.7 s: index 10 of the title starts
        // at 4.2 s and lands at 4.9 s.
        const double landed = Ramp(time, line.from + index * 0.07, line.from + index * 0.07 + 0.7);
        if (landed <= 0) {
          return;
        }
        // Height still to fall, slowing towards the end: at landed 0.5 it is 0.125 * 0.6 of the
        // picture, 36 pixels of 480.
        const double drop = std::pow(1 - landed, 3) * height_ * 0.6;
        const double sway = std::sin(time * 2.8 + index * 0.5) * 5 * scale_ * landed;
        const int px = left + x * line.dot;
        const int py = static_cast<int>(line.top + y * line.dot - drop + sway);
        // One pixel short, which leaves a gap between dots larger than one pixel.
        const int size = std::max(1, line.dot - 1);
        if (shadows) {
          FillRect(picture, px + shadow, py + shadow, size, {0, 0, 0}, 0.75);
        } else {
          const Color color = Mix(line.upper, line.lower, y / double(bitmap_font::kHeight - 1));
          FillRect(picture, px, py, size, color, 1);
        }
      });
    }
  }
}

}  // namespace demo
