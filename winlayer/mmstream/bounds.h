// What no real movie has: a file claiming more is refused before anything is
// sized by it, and a picture or piece of sound beyond it is not converted.
#pragma once

#include <cstdint>

namespace winlayer::mmstream {

constexpr int kMaxPictureSide = 8192;
constexpr std::int64_t kMaxPicturePixels =
    static_cast<std::int64_t>(kMaxPictureSide) * kMaxPictureSide;
constexpr int kMaxSoundRate = 768000;
constexpr int kMaxSoundChannels = 64;

constexpr bool PictureFits(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

constexpr bool SoundFits(int rate, int channels) {
  return rate > 0 && rate <= kMaxSoundRate && channels > 0 && channels <= kMaxSoundChannels;
}

}  // namespace winlayer::mmstream
