// The decoded pictures waiting to be shown: a few preallocated slots, each a
// picture converted to 32 bits at its own size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clock/time_source.h"
#include "video/pixel_memory.h"

namespace winlayer::media {

struct Frame {
  // Rows of width 32-bit pixels, 0xAARRGGBB in memory order B, G, R, A, in
  // a buffer of the pool's, which the device can show as its screen; null
  // once handed on to a surface (see StreamSample::draw).
  video::BufferRef pixels;
  int width = 0;
  int height = 0;
  clock::Ticks time = 0;
  clock::Ticks queuedAt = 0;  // the stream clock as it was queued, for the timing record
  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * height * 4; }

  // Makes the pixels ready for a picture of this size to be converted into;
  // false when there is no memory for them. A slot whose pixels were handed
  // on takes a buffer the pool was given back, most often one the screen
  // showed, which the device is ready for: the memory is made once.
  bool fit(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    if (!pixels || pixels->size() != rowBytes() || pixels->shared()) {
      pixels = video::Pool().acquire(rowBytes(), video::Fill::Anything);
    }
    return static_cast<bool>(pixels);
  }
};

// One producer fills the free slot that reserve() names, outside any lock,
// while the consumer reads only the queued ones.
class FrameQueue {
 public:
  explicit FrameQueue(int slots) : slots_(static_cast<std::size_t>(slots)) {}

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  std::size_t size() const { return count_; }

  Frame& front() { return slots_[first_]; }
  Frame& second() { return queued(1); }
  // The queued frame that many after the front.
  Frame& queued(std::size_t index) { return slots_[(first_ + index) % slots_.size()]; }
  void pop() {
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }

  Frame& reserve() { return slots_[(first_ + count_) % slots_.size()]; }
  void push() { ++count_; }

  void clear() { count_ = 0; }
  // Gives the slots' memory back for good, with what the pool keeps of
  // the frames shown (the movie is over); the queue is not used again.
  void discard() {
    count_ = 0;
    for (Frame& frame : slots_) {
      frame.pixels.reset();
    }
    video::Pool().clear();
  }

 private:
  std::vector<Frame> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace winlayer::media
