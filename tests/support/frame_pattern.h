// The test movies' pictures and sound, shared by the movie maker that draws
// them and the tests that read them back.
//
// Picture: a 4 x 4 grid of cells over the whole frame; cell i (row-major)
// holds bit i of the frame number, a set bit bright, a clear bit dark, each
// cell a flat block inside a black border so that lossy codecs and stretching
// keep its centre intact.
//
// Sound: a sine tone whose pitch changes every second, so a test can tell
// where in the movie it is.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

inline constexpr int kPatternColumns = 4;
inline constexpr int kPatternRows = 4;
// Frame numbers 0 .. kPatternFrameLimit - 1 fit in the grid.
inline constexpr int kPatternFrameLimit = 1 << (kPatternColumns * kPatternRows);

// 0x00RRGGBB colours.
inline constexpr std::uint32_t kPatternSetColor = 0xFFFFFF;
inline constexpr std::uint32_t kPatternClearColor = 0x2040A0;
inline constexpr std::uint32_t kPatternBorderColor = 0x000000;

// How far a channel may stray from its colour after compression and colour
// conversion; the three colours are further apart than twice this.
inline constexpr int kPatternTolerance = 56;

namespace frame_pattern_detail {

// Start of cell `index` of `count` along a side of `length` pixels.
inline int CellStart(int index, int count, int length) { return index * length / count; }

// Whether `offset` pixels into a cell of `size` pixels is in its border
// (an eighth of the cell on either side).
inline bool InBorder(int offset, int size) {
  const int border = size / 8;
  return offset < border || offset >= size - border;
}

inline int Channel(std::uint32_t color, int shift) { return (color >> shift) & 0xFF; }

inline bool Near(std::uint32_t actual, std::uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > kPatternTolerance) {
      return false;
    }
  }
  return true;
}

}  // namespace frame_pattern_detail

// The colour of pixel (x, y) of frame `frame` at width x height.
inline std::uint32_t PatternPixel(int frame, int x, int y, int width, int height) {
  using namespace frame_pattern_detail;
  const int column = x * kPatternColumns / width;
  const int row = y * kPatternRows / height;
  const int left = CellStart(column, kPatternColumns, width);
  const int top = CellStart(row, kPatternRows, height);
  const int cellWidth = CellStart(column + 1, kPatternColumns, width) - left;
  const int cellHeight = CellStart(row + 1, kPatternRows, height) - top;
  if (InBorder(x - left, cellWidth) || InBorder(y - top, cellHeight)) {
    return kPatternBorderColor;
  }
  const int bit = row * kPatternColumns + column;
  return (frame >> bit) & 1 ? kPatternSetColor : kPatternClearColor;
}

// The frame number of the pattern frame shown in the rectangle (left, top,
// width, height) of a picture whose pixels `pixel` gives as 0x00RRGGBB; -1 if
// what is shown there is not a pattern frame (a cell neither bright nor dark,
// or the border between two cells not black).
inline int DecodeFrameNumber(std::function<std::uint32_t(int x, int y)> pixel, int left, int top,
                             int width, int height) {
  using namespace frame_pattern_detail;
  if (width < 2 * kPatternColumns || height < 2 * kPatternRows) {
    return -1;
  }
  // Centres and the borders beside them, in eighths of the width and height.
  auto at = [&](int xEighths, int yEighths) {
    return pixel(left + xEighths * width / (2 * kPatternColumns),
                 top + yEighths * height / (2 * kPatternRows));
  };
  int frame = 0;
  for (int row = 0; row < kPatternRows; ++row) {
    for (int column = 0; column < kPatternColumns; ++column) {
      const std::uint32_t centre = at(2 * column + 1, 2 * row + 1);
      if (Near(centre, kPatternSetColor)) {
        frame |= 1 << (row * kPatternColumns + column);
      } else if (!Near(centre, kPatternClearColor)) {
        return -1;
      }
      const bool rightBorder = column + 1 == kPatternColumns ||
                               Near(at(2 * column + 2, 2 * row + 1), kPatternBorderColor);
      const bool lowerBorder =
          row + 1 == kPatternRows || Near(at(2 * column + 1, 2 * row + 2), kPatternBorderColor);
      if (!rightBorder || !lowerBorder) {
        return -1;
      }
    }
  }
  return frame;
}

// Colour patches: a 4 x 2 grid of flat colours over the whole frame, for
// the movies made with --colours; patch i (row-major) has colour i.
inline constexpr int kPatchColumns = 4;
inline constexpr int kPatchRows = 2;
inline constexpr std::uint32_t kPatchColors[kPatchColumns * kPatchRows] = {
    0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080, 0xFFFF00, 0x28A0DC};

// The patch that pixel (x, y) of a width x height frame lies in.
inline int PatchAt(int x, int y, int width, int height) {
  return y * kPatchRows / height * kPatchColumns + x * kPatchColumns / width;
}

// The tone's pitch in second `second` of the movie, in Hz. Whole frequencies
// over whole seconds: every second starts at phase 0, so the tone has no
// jumps.
inline int ToneFrequency(int second) { return 400 + 100 * (second % 8); }

inline constexpr double kToneAmplitude = 0.5;

// Sample `index` of the tone at `rate` samples per second, in [-1, 1].
inline float ToneSample(std::int64_t index, int rate) {
  const std::int64_t second = index / rate;
  const double time = static_cast<double>(index - second * rate) / rate;
  return static_cast<float>(
      kToneAmplitude *
      std::sin(2 * std::numbers::pi * ToneFrequency(static_cast<int>(second)) * time));
}

// The frequency (Hz) of the tone in `count` mono samples at `rate` samples
// per second, from its rising zero crossings; 0 for silence or less than a
// period of sound. In the test_support library.
double DetectToneFrequency(const float* samples, int count, int rate);
