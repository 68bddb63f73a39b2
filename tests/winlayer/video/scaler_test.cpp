// Scaling the screen onto the window's picture: every picture pixel shows
// the screen pixel it maps back to, and pieces scaled apart give the same
// picture as the whole.
#include <gtest/gtest.h>

#include <vector>

#include "video/scaler.h"

namespace {

using winlayer::video::Area;
using winlayer::video::Pixels;
using winlayer::video::Scaler;

struct Image {
  Image(int width, int height, int padding = 0)
      : pitchPixels(width + padding), data(static_cast<std::size_t>(pitchPixels) * height) {
    pixels = Pixels{data.data(), width, height, pitchPixels * 4};
  }
  std::uint32_t at(int x, int y) const {
    return data[static_cast<std::size_t>(y) * pitchPixels + x];
  }
  int pitchPixels;
  std::vector<std::uint32_t> data;
  Pixels pixels;
};

// Each pixel its own value.
Image Numbered(int width, int height) {
  Image image(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.data[static_cast<std::size_t>(y) * image.pitchPixels + x] =
          static_cast<std::uint32_t>(y << 16 | x);
    }
  }
  return image;
}

int Back(int at, int viewedStart, int viewedLength, int pictureStart, int pictureLength) {
  return viewedStart + (at - pictureStart) * viewedLength / pictureLength;
}

struct Case {
  const char* name;
  Area viewed;   // on a screen of viewed.x + viewed.width by viewed.y + viewed.height
  Area picture;  // on a window of picture.x + picture.width + 5 by ...
};

const Case kCases[] = {
    {"640x480 on 1920x1080", {0, 0, 640, 480}, {240, 0, 1440, 1080}},
    {"640x480 on 1024x768", {0, 0, 640, 480}, {0, 0, 1024, 768}},
    {"640x400 on 1024x768", {0, 0, 640, 400}, {0, 64, 1024, 640}},
    {"halved", {0, 0, 64, 48}, {3, 2, 32, 24}},
    {"odd sizes", {2, 1, 7, 5}, {4, 3, 23, 13}},
};

TEST(ScalerTest, EveryPicturePixelShowsTheScreenPixelItMapsBackTo) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Image screen = Numbered(c.viewed.x + c.viewed.width, c.viewed.y + c.viewed.height);
    Image window(c.picture.x + c.picture.width + 5, c.picture.y + c.picture.height + 5);
    Area whole = Scaler::PictureOf(c.viewed, c.viewed, c.picture);
    ASSERT_EQ(whole.x, c.picture.x);
    ASSERT_EQ(whole.y, c.picture.y);
    ASSERT_EQ(whole.width, c.picture.width);
    ASSERT_EQ(whole.height, c.picture.height);
    Scaler scaler;
    scaler.scale(screen.pixels, c.viewed, window.pixels, c.picture, whole);
    int wrong = 0;
    for (int y = 0; y < window.pixels.height; ++y) {
      for (int x = 0; x < window.pixels.width; ++x) {
        bool inside = x >= c.picture.x && x < c.picture.x + c.picture.width && y >= c.picture.y &&
                      y < c.picture.y + c.picture.height;
        std::uint32_t expected =
            inside ? screen.at(Back(x, c.viewed.x, c.viewed.width, c.picture.x, c.picture.width),
                               Back(y, c.viewed.y, c.viewed.height, c.picture.y, c.picture.height))
                   : 0;
        wrong += window.at(x, y) != expected;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A band of rows and a block in the middle, scaled again over the whole:
// a piece writes only the pixels that show it, and the same values.
TEST(ScalerTest, PiecesScaledApartJoinUpAsTheWhole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Image screen = Numbered(c.viewed.x + c.viewed.width, c.viewed.y + c.viewed.height);
    Image whole(c.picture.x + c.picture.width, c.picture.y + c.picture.height);
    Image pieces(c.picture.x + c.picture.width, c.picture.y + c.picture.height);
    Scaler scaler;
    scaler.scale(screen.pixels, c.viewed, whole.pixels, c.picture, c.picture);
    const Area parts[] = {
        {c.viewed.x, c.viewed.y, c.viewed.width, c.viewed.height / 3},
        {c.viewed.x, c.viewed.y + c.viewed.height / 3, c.viewed.width / 2,
         c.viewed.height - c.viewed.height / 3},
        {c.viewed.x + c.viewed.width / 2, c.viewed.y + c.viewed.height / 3,
         c.viewed.width - c.viewed.width / 2, c.viewed.height - c.viewed.height / 3},
    };
    long written = 0;
    for (const Area& part : parts) {
      Area piece = Scaler::PictureOf(part, c.viewed, c.picture);
      written += static_cast<long>(piece.width) * piece.height;
      scaler.scale(screen.pixels, c.viewed, pieces.pixels, c.picture, piece);
    }
    EXPECT_EQ(written, static_cast<long>(c.picture.width) * c.picture.height)
        << "no pixel twice, none left";
    EXPECT_EQ(pieces.data, whole.data);
  }
}

}  // namespace
