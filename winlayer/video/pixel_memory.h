// Memory that pixels live in: a surface's, a decoded frame's, the screen's.
// The device makes it (Device::makePixelMemory) of the kind it can show
// without copying, so that a surface's whole pixels can become the screen
// (LendToScreen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace winlayer::video {

class PixelMemory {
 public:
  virtual ~PixelMemory() = default;
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Writable bytes past the end: libswscale writes a little past the last
  // pixel of some pictures (a byte past a 2-pixel-wide one).
  static constexpr std::size_t kSlack = 64;

 protected:
  PixelMemory(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

// Zeroed memory on the heap; null when there is none.
std::unique_ptr<PixelMemory> MakeHeapPixels(std::size_t bytes);

}  // namespace winlayer::video
