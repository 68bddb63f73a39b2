// The shared test picture and tone: what the movie maker draws must read
// back, and what is not a test picture must not.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "frame_pattern.h"

namespace {

struct Canvas {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;

  Canvas(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(w * h, fill) {}
  std::uint32_t& at(int x, int y) { return pixels[y * width + x]; }
  int decode(int left, int top, int w, int h) const {
    return DecodeFrameNumber([this](int x, int y) { return pixels[y * width + x]; }, left, top, w,
                             h);
  }
  int decode() const { return decode(0, 0, width, height); }
};

Canvas PatternFrame(int frame, int width, int height) {
  Canvas canvas(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      canvas.at(x, y) = PatternPixel(frame, x, y, width, height);
    }
  }
  return canvas;
}

// The frame stretched (nearest neighbour) into (left, top, w, h) of a black
// canvas, as a blit shows it.
Canvas Shown(const Canvas& frame, int canvasWidth, int canvasHeight, int left, int top, int w,
             int h) {
  Canvas canvas(canvasWidth, canvasHeight);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      canvas.at(left + x, top + y) =
          frame.pixels[(y * frame.height / h) * frame.width + x * frame.width / w];
    }
  }
  return canvas;
}

std::uint32_t Shifted(std::uint32_t color, int delta) {
  std::uint32_t result = 0;
  for (int shift : {0, 8, 16}) {
    const int channel = std::clamp(static_cast<int>((color >> shift) & 0xFF) + delta, 0, 255);
    result |= static_cast<std::uint32_t>(channel) << shift;
  }
  return result;
}

TEST(FramePattern, EveryFrameNumberReadsBackAtAnySize) {
  const struct {
    int width, height;
  } sizes[] = {{320, 240}, {640, 480}, {32, 32}, {100, 74}, {33, 47}};
  for (auto size : sizes) {
    for (int frame : {0, 1, 37, 0x5A5A, 0x8001, kPatternFrameLimit - 1}) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " frame " << frame);
      EXPECT_EQ(PatternFrame(frame, size.width, size.height).decode(), frame);
    }
  }
}

// Cell i (row-major) is bit i; cells are flat inside a black border.
TEST(FramePattern, CellsHoldTheBitsRowByRow) {
  const int width = 320, height = 240;
  const struct {
    int frame;
    int x, y;
    std::uint32_t color;
  } probes[] = {
      {1, 40, 30, kPatternSetColor},       // bit 0: the top left cell
      {1, 120, 30, kPatternClearColor},    // bit 1: the next to its right
      {1 << 4, 40, 90, kPatternSetColor},  // bit 4: the second row's first
      {1 << 15, 280, 210, kPatternSetColor},
      {1 << 15, 12, 40, kPatternClearColor},  // inside cell 0's flat block...
      {1, 9, 40, kPatternBorderColor},        // ...and its border, an eighth wide
      {1, 40, 236, kPatternBorderColor},      // the bottom edge is a border too
      {0, 40, 30, kPatternClearColor},
  };
  for (auto probe : probes) {
    EXPECT_EQ(PatternPixel(probe.frame, probe.x, probe.y, width, height), probe.color)
        << "frame " << probe.frame << " at " << probe.x << "," << probe.y;
  }
}

TEST(FramePattern, ReadsBackWhereverAndHoweverLargeItIsShown) {
  const Canvas frame = PatternFrame(0xA5C3, 320, 240);
  const struct {
    int left, top, width, height;
  } places[] = {
      {0, 0, 640, 480},     // stretched twice over, as on the player's screen
      {10, 6, 480, 360},    // one and a half times, off the corner
      {100, 50, 160, 120},  // shrunk to half
      {0, 0, 320, 240},
  };
  for (auto place : places) {
    SCOPED_TRACE(testing::Message()
                 << place.left << "," << place.top << " " << place.width << "x" << place.height);
    const Canvas screen = Shown(frame, 660, 500, place.left, place.top, place.width, place.height);
    EXPECT_EQ(screen.decode(place.left, place.top, place.width, place.height), 0xA5C3);
  }
}

TEST(FramePattern, SurvivesColourDriftWithinTheTolerance) {
  for (int delta : {kPatternTolerance - 1, -(kPatternTolerance - 1)}) {
    Canvas frame = PatternFrame(0x1234, 320, 240);
    for (std::uint32_t& pixel : frame.pixels) {
      pixel = Shifted(pixel, delta);
    }
    EXPECT_EQ(frame.decode(), 0x1234) << "drift " << delta;
  }
}

TEST(FramePattern, WhatIsNoPatternFrameReadsAsMinusOne) {
  Canvas greyCell = PatternFrame(0x00FF, 320, 240);
  for (int y = 100; y < 140; ++y) {
    for (int x = 100; x < 140; ++x) {
      greyCell.at(x, y) = 0x808080;
    }
  }
  // Cells that run into each other, as in a flat picture of the right colour.
  Canvas noBorders(320, 240, kPatternClearColor);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 320; ++x) {
      noBorders.at(x, y) = kPatternSetColor;
    }
  }
  const struct {
    const char* what;
    Canvas canvas;
  } cases[] = {
      {"black", Canvas(320, 240, 0x000000)},
      {"white", Canvas(320, 240, 0xFFFFFF)},
      {"all clear colour", Canvas(320, 240, kPatternClearColor)},
      {"mid grey", Canvas(320, 240, 0x808080)},
      {"one cell grey", greyCell},
      {"no borders between cells", noBorders},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.canvas.decode(), -1) << c.what;
  }
}

TEST(FramePattern, ARectangleOffTheFrameOrTooSmallReadsAsMinusOne) {
  const Canvas frame = PatternFrame(0x0F0F, 320, 240);
  // Half a cell off: the centres sampled fall on borders.
  EXPECT_EQ(frame.decode(40, 30, 280, 210), -1);
  EXPECT_EQ(frame.decode(0, 0, 4, 240), -1);
  EXPECT_EQ(frame.decode(0, 0, 320, 4), -1);
}

TEST(TestTone, EachSecondHasItsFrequencyAndNoJump) {
  for (int rate : {8000, 44100, 48000}) {
    for (int second : {0, 1, 5, 7, 8, 11}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, second " << second);
      std::vector<float> samples(rate);
      for (int i = 0; i < rate; ++i) {
        samples[i] = ToneSample(static_cast<std::int64_t>(second) * rate + i, rate);
      }
      EXPECT_NEAR(DetectToneFrequency(samples.data(), rate, rate), ToneFrequency(second), 0.5);
      // Across the change of pitch the wave moves on by a step, no more.
      const std::int64_t boundary = static_cast<std::int64_t>(second + 1) * rate;
      const double step = 2 * std::numbers::pi * 1200.0 / rate * kToneAmplitude;
      EXPECT_LE(std::abs(ToneSample(boundary, rate) - ToneSample(boundary - 1, rate)), step);
    }
  }
}

TEST(TestTone, PitchesRepeatEveryEightSecondsAndDiffer) {
  for (int second = 0; second < 8; ++second) {
    EXPECT_EQ(ToneFrequency(second + 8), ToneFrequency(second));
    if (second > 0) {
      EXPECT_GE(ToneFrequency(second) - ToneFrequency(second - 1), 100);
    }
  }
}

TEST(DetectToneFrequency, SilenceOrLessThanAPeriodIsZero) {
  std::vector<float> silence(4410, 0.0f);
  EXPECT_EQ(DetectToneFrequency(silence.data(), 4410, 44100), 0);
  // Half a period of 100 Hz: one rising crossing at most.
  std::vector<float> half(220);
  for (int i = 0; i < 220; ++i) {
    half[i] =
        static_cast<float>(std::sin(2 * std::numbers::pi * 100 * i / 44100.0 + std::numbers::pi));
  }
  EXPECT_EQ(DetectToneFrequency(half.data(), 220, 44100), 0);
  EXPECT_EQ(DetectToneFrequency(nullptr, 0, 44100), 0);
}

TEST(DetectToneFrequency, NoiseAroundZeroDoesNotAddCrossings) {
  const int rate = 44100;
  std::vector<float> samples(rate / 4);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = ((state >> 8) / 16777216.0 - 0.5) * 0.05;
    samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 700 * i / rate) + noise);
  }
  EXPECT_NEAR(DetectToneFrequency(samples.data(), samples.size(), rate), 700, 2);
}

}  // namespace
