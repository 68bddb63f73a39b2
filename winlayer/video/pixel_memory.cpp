/*
 * Hands out pixel buffers by reference count and recycles them. A request is served from the list
 * of returned buffers when one has exactly the size wanted, else from newly made memory wrapped as
 * a buffer. Copying a reference raises the buffer's count, and the drop to zero sends it back to
 * the list or, when that is full, destroys it. The list is shared between threads under the pool's
 * mutex.
 */
#include "pixel_memory.h"

#include <cstring>
#include <new>

#include "device.h"

namespace winlayer::video {
namespace {

class HeapPixels final : public PixelMemory {
 public:
  // The base is initialised before bytes_, so get() still sees the pointer that the move then
  // takes.
  HeapPixels(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size)
      : PixelMemory(bytes.get(), size), bytes_(std::move(bytes)) {}

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace

std::unique_ptr<PixelMemory> MakeHeapPixels(std::size_t bytes) {
  std::unique_ptr<std::uint8_t[]> zeroed(new (std::nothrow)
                                             std::uint8_t[bytes + PixelMemory::kSlack]());
  if (!zeroed) {
    return nullptr;
  }
  return std::make_unique<HeapPixels>(std::move(zeroed), bytes);
}

BufferRef::BufferRef(PixelBuffer* buffer) noexcept : buffer_(buffer) {
  // A plain store is enough: the buffer is new or just off the list, so no other reference counts
  // on it.
  buffer_->references_.store(1, std::memory_order_relaxed);
}

BufferRef::BufferRef(const BufferRef& other) noexcept : buffer_(other.buffer_) {
  if (buffer_ != nullptr) {
    buffer_->references_.fetch_add(1, std::memory_order_relaxed);
  }
}

void BufferRef::reset() noexcept {
  // Release and acquire together make every holder's writes visible before the buffer is reused or
  // deleted.
  if (buffer_ != nullptr && buffer_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Pool().giveBack(buffer_);
  }
  buffer_ = nullptr;
}

void PixelBuffer::prepare() {
  PreparePixelMemory(*memory_);
  prepared_.store(true, std::memory_order_relaxed);
}

BufferRef PixelPool::acquire(std::size_t bytes, Fill fill) {
  PixelBuffer* kept = takeKept(bytes);
  if (kept != nullptr) {
    if (fill == Fill::Black) {
      // A kept buffer still has its last holder's pixels.
      std::memset(kept->data(), 0, kept->size());
    }
    return BufferRef(kept);
  }
  // The device's memory comes zeroed.
  return adopt(MakePixelMemory(bytes));
}

BufferRef PixelPool::adopt(std::unique_ptr<PixelMemory> memory) {
  if (!memory) {
    return BufferRef();
  }
  auto* buffer = new (std::nothrow) PixelBuffer(std::move(memory));
  if (buffer == nullptr) {
    return BufferRef();
  }
  count_.fetch_add(1, std::memory_order_relaxed);
  return BufferRef(buffer);
}

// A buffer of the size asked for; missing one, those of other sizes go
// (they were a movie's or a display mode's before this one).
PixelBuffer* PixelPool::takeKept(std::size_t bytes) {
  PixelBuffer* others = nullptr;
  {
    MutexLock lock(mutex_);
    // Walking the links rather than the buffers lets the first one be unlinked like any other.
    // With sizes 100 and 200 kept, asking for 200 leaves 100; asking for 300 empties the list.
    for (PixelBuffer** link = &kept_; *link != nullptr; link = &(*link)->nextFree_) {
      if ((*link)->size() == bytes) {
        PixelBuffer* found = *link;
        *link = found->nextFree_;
        --keptCount_;
        return found;
      }
    }
    others = takeAllKept();
  }
  destroyAll(others);
  return nullptr;
}

void PixelPool::giveBack(PixelBuffer* buffer) {
  {
    MutexLock lock(mutex_);
    // With 16 already kept, the next one returned is destroyed, after the lock is released.
    if (keptCount_ < kMostKept) {
      buffer->nextFree_ = kept_;
      kept_ = buffer;
      ++keptCount_;
      return;
    }
  }
  destroy(buffer);
}

void PixelPool::destroy(PixelBuffer* buffer) {
  delete buffer;
  count_.fetch_sub(1, std::memory_order_relaxed);
}

PixelBuffer* PixelPool::takeAllKept() {
  PixelBuffer* kept = kept_;
  kept_ = nullptr;
  keptCount_ = 0;
  return kept;
}

// Called without the pool's mutex, held as briefly as it can be: memory
// going may take locks of its own (a shared segment tells its presenter).
void PixelPool::destroyAll(PixelBuffer* first) {
  while (first != nullptr) {
    // Read first, since destroy deletes the buffer holding the link.
    PixelBuffer* next = first->nextFree_;
    destroy(first);
    first = next;
  }
}

void PixelPool::clear() {
  PixelBuffer* kept = nullptr;
  {
    MutexLock lock(mutex_);
    kept = takeAllKept();
  }
  destroyAll(kept);
}

// Never destroyed: buffers are given back until the process ends.
PixelPool& Pool() {
  static PixelPool* pool = new PixelPool;
  return *pool;
}

void Unshare(BufferRef& buffer) {
  if (!buffer || !buffer->shared()) {
    return;
  }
  if (BufferRef copy = Pool().acquire(buffer->size(), Fill::Anything)) {
    std::memcpy(copy->data(), buffer->data(), buffer->size());
    // The old reference goes with the assignment's parameter, so the other holders keep their
    // pixels.
    buffer = std::move(copy);
  }
}

}  // namespace winlayer::video
