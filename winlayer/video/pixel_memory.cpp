/*
 * Backs pixels with a plain heap array that the returned object owns and frees.
 */
#include "pixel_memory.h"

#include <new>

namespace winlayer::video {
namespace {

class HeapPixels final : public PixelMemory {
 public:
  // The base is initialised first, so it reads the pointer before the move empties bytes.
  HeapPixels(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size)
      : PixelMemory(bytes.get(), size), bytes_(std::move(bytes)) {}

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace

std::unique_ptr<PixelMemory> MakeHeapPixels(std::size_t bytes) {
  // Asking for 16 bytes allocates 80, while size() still says 16.
  std::unique_ptr<std::uint8_t[]> zeroed(new (std::nothrow)
                                             std::uint8_t[bytes + PixelMemory::kSlack]());
  if (!zeroed) {
    return nullptr;
  }
  return std::make_unique<HeapPixels>(std::move(zeroed), bytes);
}

}  // namespace winlayer::video
