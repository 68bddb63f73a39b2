// The decoded pictures waiting to be shown: a few preallocated slots, each a
// picture converted to 32 bits at its own size.
#pragma once

#include <cstdint>
#include <vector>

#include "clock/time_source.h"

namespace winlayer::mmstream {

struct Frame {
  // Rows of width 32-bit pixels, 0xAARRGGBB in memory order B, G, R, A,
  // followed by kScalerSlack bytes while a picture is converted into them.
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  clock::Ticks time = 0;
  clock::Ticks queuedAt = 0;  // the stream clock as it was queued, for the timing record

  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * height * 4; }

  // Makes the pixels ready for a picture of this size to be converted into:
  // pixels given away (see StreamSample::show) come back with their rows
  // only, and get the slack again here.
  void fit(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    pixels.resize(rowBytes() + kScalerSlack);
  }

  // libswscale writes a little past the last pixel of some pictures (a byte
  // past a 2-pixel-wide one): the rows are followed by room for it.
  static constexpr std::size_t kScalerSlack = 64;
};

// One producer fills the free slot that reserve() names, outside any lock,
// while the consumer reads only the queued ones.
class FrameQueue {
 public:
  FrameQueue(int slots, int width, int height) : slots_(static_cast<std::size_t>(slots)) {
    for (Frame& frame : slots_) {
      frame.fit(width, height);
    }
  }

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  std::size_t size() const { return count_; }

  Frame& front() { return slots_[first_]; }
  Frame& second() { return slots_[(first_ + 1) % slots_.size()]; }
  void pop() {
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }

  Frame& reserve() { return slots_[(first_ + count_) % slots_.size()]; }
  void push() { ++count_; }

  void clear() { count_ = 0; }
  // Gives the slots' memory back; the queue is not used again.
  void discard() {
    count_ = 0;
    for (Frame& frame : slots_) {
      frame.pixels = std::vector<std::uint8_t>();
    }
  }

 private:
  std::vector<Frame> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace winlayer::mmstream
