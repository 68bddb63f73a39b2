// What no real movie has: a file claiming more is refused before anything is
// sized by it, and a picture or piece of sound beyond it is not converted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace winlayer::media {

// A side as long as 8K's, an area as large as 4K's: a picture of that area
// is 36 MB converted, and the few held at a time stay within a few hundred
// MB.
constexpr int kMaxPictureSide = 8192;
constexpr std::int64_t kMaxPicturePixels = 4096 * 2304;
// The largest block FFmpeg may allocate at once: several times a picture of
// the largest area in any of its formats.
constexpr std::size_t kLargestBlock = 128 << 20;
constexpr int kMaxSoundRate = 768000;
constexpr int kMaxSoundChannels = 64;

// Stream times (100 ns ticks) as far as about three years either way: a
// file's timestamps and time bases may claim anything, and the clocks add to
// what they give.
constexpr std::int64_t kLatestTime = std::int64_t{1} << 50;

constexpr std::int64_t BoundedTime(std::int64_t time) {
  return std::clamp(time, -kLatestTime, kLatestTime);
}

constexpr bool PictureFits(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         static_cast<std::int64_t>(width) * height <= kMaxPicturePixels;
}

constexpr bool SoundFits(int rate, int channels) {
  return rate > 0 && rate <= kMaxSoundRate && channels > 0 && channels <= kMaxSoundChannels;
}

}  // namespace winlayer::media
