// The one owner of the layer's pixel memory. The device makes the memory
// (Device::makePixelMemory) of the kind it can show without copying; the
// pool hands it out as reference-counted buffers and takes each back as its
// last reference goes, to hand it out again. A decoded frame's slot, an
// off-screen surface and the screen each hold a buffer, and a frame is
// shown by handing its buffer on: the surface takes the slot's, the screen
// the surface's. A buffer that more than one holds is not written: a holder
// that is about to write takes a copy of its own first (Unshare).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/locks.h"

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

class PixelBuffer;

// A holder's reference to a buffer; the last one to go gives the buffer
// back to the pool.
class BufferRef {
 public:
  BufferRef() = default;
  BufferRef(const BufferRef& other) noexcept;
  BufferRef(BufferRef&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
  BufferRef& operator=(BufferRef other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~BufferRef() { reset(); }

  void reset() noexcept;
  PixelBuffer* operator->() const { return buffer_; }
  PixelBuffer& operator*() const { return *buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }
  bool operator==(const BufferRef& other) const { return buffer_ == other.buffer_; }

 private:
  friend class PixelPool;
  // Takes the buffer's first reference.
  explicit BufferRef(PixelBuffer* buffer) noexcept;

  PixelBuffer* buffer_ = nullptr;
};

class PixelBuffer {
 public:
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  std::uint8_t* data() const { return memory_->data(); }
  std::size_t size() const { return memory_->size(); }
  PixelMemory& memory() const { return *memory_; }

  // Whether another holder has it too (the screen shows a surface's
  // pixels, say): then it is read, never written.
  bool shared() const { return references_.load(std::memory_order_acquire) > 1; }

  // Whether the device has been asked to get ready to show it (prepare).
  bool prepared() const { return prepared_.load(std::memory_order_relaxed); }
  // Has the current device get ready to show the buffer as its screen, so
  // that showing it later costs what showing any other does; the device
  // does what it must on its own thread alone (Device::prepare).
  void prepare();

 private:
  friend class BufferRef;
  friend class PixelPool;
  explicit PixelBuffer(std::unique_ptr<PixelMemory> memory) : memory_(std::move(memory)) {}

  std::unique_ptr<PixelMemory> memory_;
  std::atomic<int> references_{0};
  std::atomic<bool> prepared_{false};
  // Guarded by the pool's mutex while the buffer is given back.
  PixelBuffer* nextFree_ = nullptr;
};

// What a buffer handed out holds at first.
enum class Fill { Black, Anything };

// The buffers of the process, from any thread. Lock order: the pool's
// mutex is taken last; it is held only while buffers are handed out or
// given back.
class PixelPool {
 public:
  // A buffer of that many bytes that no one else holds: one given back
  // (the most recently), else new memory from the current device. Null
  // when there is no memory.
  BufferRef acquire(std::size_t bytes, Fill fill);
  // Memory a device made for itself (a screen), made a buffer of the pool.
  BufferRef adopt(std::unique_ptr<PixelMemory> memory);
  // How many buffers there are, held or given back: as many as a device
  // may ever be asked to show.
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }
  // Lets go of the buffers given back: the device that made them goes.
  void clear();

 private:
  friend class BufferRef;
  // Given back more than this, a buffer goes for good.
  static constexpr int kMostKept = 16;

  void giveBack(PixelBuffer* buffer);
  void destroy(PixelBuffer* buffer);
  PixelBuffer* takeKept(std::size_t bytes);
  // Empties the list of buffers given back, whose chain it returns.
  PixelBuffer* takeAllKept() REQUIRES(mutex_);
  // Destroys a chain of buffers taken from that list.
  void destroyAll(PixelBuffer* first);

  Mutex mutex_;
  // The buffers given back, the most recently first.
  PixelBuffer* kept_ GUARDED_BY(mutex_) = nullptr;
  int keptCount_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::size_t> count_{0};
};

PixelPool& Pool();

// Before its holder writes to it: a buffer that others hold too becomes a
// copy the holder has alone. Without memory for the copy it stays shared,
// and the others see the write.
void Unshare(BufferRef& buffer);

}  // namespace winlayer::video
