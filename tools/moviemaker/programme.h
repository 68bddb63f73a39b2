// What a movie shows and plays: a picture for every frame and a sound for
// every sample, each a function of its number alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "options.h"

// A picture of 0x00RRGGBB pixels, row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class Programme {
 public:
  virtual ~Programme() = default;
  virtual void drawFrame(int frame, Picture& picture) = 0;
  // `count` mono samples from sample `first` on, in [-1, 1].
  virtual void makeSound(std::int64_t first, int count, float* samples) = 0;
};

// Frame numbers and the tone of frame_pattern.h.
std::unique_ptr<Programme> MakeTestProgramme(const Options& options);
// The demo intro.
std::unique_ptr<Programme> MakeDemoProgramme(const Options& options);
