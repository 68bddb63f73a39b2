#include "scaler.h"

#include <cstring>

namespace winlayer::video {
namespace {

// The screen coordinate a picture coordinate shows, along one axis.
int SourceOf(int at, int viewedStart, int viewedLength, int pictureStart, int pictureLength) {
  return viewedStart +
         static_cast<int>(static_cast<long long>(at - pictureStart) * viewedLength / pictureLength);
}

// The first picture coordinate that shows screen coordinate at or later:
// the inverse of SourceOf, rounded up.
int FirstShowing(int at, int viewedStart, int viewedLength, int pictureStart, int pictureLength) {
  long long scaled = static_cast<long long>(at - viewedStart) * pictureLength;
  return pictureStart + static_cast<int>((scaled + viewedLength - 1) / viewedLength);
}

std::uint32_t* Row(const Pixels& pixels, int y) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels.bits) +
                                          static_cast<std::ptrdiff_t>(y) * pixels.pitch);
}

}  // namespace

Area Scaler::PictureOf(const Area& piece, const Area& viewed, const Area& picture) {
  int left = FirstShowing(piece.x, viewed.x, viewed.width, picture.x, picture.width);
  int right = FirstShowing(piece.x + piece.width, viewed.x, viewed.width, picture.x, picture.width);
  int top = FirstShowing(piece.y, viewed.y, viewed.height, picture.y, picture.height);
  int bottom =
      FirstShowing(piece.y + piece.height, viewed.y, viewed.height, picture.y, picture.height);
  return Area{left, top, right - left, bottom - top};
}

void Scaler::mapColumns(const Area& viewed, const Area& picture) {
  if (!columns_.empty() && viewed == mappedViewed_ && picture == mappedPicture_) {
    return;
  }
  columns_.resize(static_cast<std::size_t>(picture.width));
  for (int x = 0; x < picture.width; ++x) {
    columns_[x] = SourceOf(picture.x + x, viewed.x, viewed.width, picture.x, picture.width);
  }
  mappedViewed_ = viewed;
  mappedPicture_ = picture;
}

// A row is scaled once into memory of its own, which stays in the cache,
// and copied from there to each window row that shows it: the window's
// framebuffer is only ever written by whole-row copies, which cost half as
// much as pixel-by-pixel writes to memory not in the cache.
void Scaler::scale(const Pixels& from, const Area& viewed, const Pixels& to, const Area& picture,
                   const Area& piece) {
  if (piece.width <= 0 || piece.height <= 0) {
    return;
  }
  mapColumns(viewed, picture);
  const int* columns = columns_.data() + (piece.x - picture.x);
  const int width = piece.width;
  row_.resize(static_cast<std::size_t>(width));
  std::uint32_t* row = row_.data();
  int previous = -1;
  for (int y = piece.y; y < piece.y + piece.height; ++y) {
    int source = SourceOf(y, viewed.y, viewed.height, picture.y, picture.height);
    if (source != previous) {
      const std::uint32_t* in = Row(from, source);
      for (int x = 0; x < width; ++x) {
        row[x] = in[columns[x]];
      }
      previous = source;
    }
    std::memcpy(Row(to, y) + piece.x, row, static_cast<std::size_t>(width) * sizeof(std::uint32_t));
  }
}

}  // namespace winlayer::video
