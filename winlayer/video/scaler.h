// Nearest-neighbour scaling of 32-bit pixels from one rectangle (the part
// of the screen shown) onto another (the picture in the window), a piece at
// a time. Each picture pixel takes the screen pixel its position maps back
// to, so pieces scaled apart join up exactly as the whole would have been.
#pragma once

#include <cstdint>
#include <vector>

#include "screen.h"

namespace winlayer::video {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Area&) const = default;
};

class Scaler {
 public:
  // Where a piece of the viewed rectangle lands in the picture: the
  // smallest picture rectangle whose pixels all map back into it.
  static Area PictureOf(const Area& piece, const Area& viewed, const Area& picture);

  // Writes the part `piece` of the picture (in to's coordinates, inside
  // picture) from the viewed rectangle of from.
  void scale(const Pixels& from, const Area& viewed, const Pixels& to, const Area& picture,
             const Area& piece);

 private:
  void mapColumns(const Area& viewed, const Area& picture);

  // For each column of the picture, the screen column it shows.
  std::vector<int> columns_;
  std::vector<std::uint32_t> row_;
  Area mappedViewed_;
  Area mappedPicture_;
};

}  // namespace winlayer::video
