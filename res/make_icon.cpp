// Draws the program's icon and writes it as a Windows icon file: a night-blue
// tile with rounded corners, a teal ring (the O of the name) and an orange
// play triangle in it, at the sizes Explorer asks for.
//   make_icon OUT.ico
// res/orvanefi.ico is its output, committed so that the Windows build needs
// no host tool; a test checks that the two agree. After changing the
// drawing:
//   cmake --build --preset host --target make_icon
//   build/host/res/make_icon res/orvanefi.ico
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

struct Colour {
  double r, g, b;
};

struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;  // straight colour, coverage in a
};

// Points are in units of the icon's side: (0, 0) top left, (1, 1) bottom
// right, so one drawing serves every size.
bool InTile(double x, double y) {
  constexpr double kMargin = 0.03, kRadius = 0.2;
  const double dx = std::max(std::abs(x - 0.5) - (0.5 - kMargin - kRadius), 0.0);
  const double dy = std::max(std::abs(y - 0.5) - (0.5 - kMargin - kRadius), 0.0);
  return dx * dx + dy * dy <= kRadius * kRadius;
}

bool InRing(double x, double y) {
  const double distance = std::hypot(x - 0.5, y - 0.5);
  return distance >= 0.27 && distance <= 0.35;
}

// A triangle pointing right, its weight on the ring's centre.
bool InPlay(double x, double y) {
  constexpr double kLeft = 0.41, kRight = 0.67, kHalfHeight = 0.15;
  if (x < kLeft || x > kRight) {
    return false;
  }
  return std::abs(y - 0.5) <= kHalfHeight * (kRight - x) / (kRight - kLeft);
}

Colour Mix(Colour from, Colour to, double t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
}

// The colour of the drawing at a point, or false where it is transparent.
bool Paint(double x, double y, Colour& colour) {
  if (!InTile(x, y)) {
    return false;
  }
  if (InPlay(x, y)) {
    colour = Mix({1.0, 0.75, 0.30}, {1.0, 0.48, 0.09}, y);
  } else if (InRing(x, y)) {
    colour = Mix({0.35, 0.86, 0.82}, {0.13, 0.62, 0.66}, y);
  } else {
    colour = Mix({0.15, 0.25, 0.45}, {0.04, 0.08, 0.18}, y);
  }
  return true;
}

// Each pixel averages a grid of points inside it, so edges are smooth.
std::vector<Pixel> Render(int size) {
  constexpr int kSamples = 8;
  std::vector<Pixel> pixels(static_cast<std::size_t>(size) * size);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      Pixel sum;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Colour colour;
          if (Paint((column + (sx + 0.5) / kSamples) / size, (row + (sy + 0.5) / kSamples) / size,
                    colour)) {
            sum.r += colour.r;
            sum.g += colour.g;
            sum.b += colour.b;
            sum.a += 1;
          }
        }
      }
      Pixel& pixel = pixels[static_cast<std::size_t>(row) * size + column];
      if (sum.a > 0) {
        pixel = {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / (kSamples * kSamples)};
      }
    }
  }
  return pixels;
}

void PutU16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

std::uint8_t Channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// One image of the file: a 32-bit bitmap (colour and alpha, rows from the
// bottom up) followed by the 1-bit mask that older drawing code uses.
std::vector<std::uint8_t> IconImage(int size) {
  const std::vector<Pixel> pixels = Render(size);
  const int maskStride = (size + 31) / 32 * 4;
  std::vector<std::uint8_t> image;
  PutU32(image, 40);        // BITMAPINFOHEADER
  PutU32(image, size);      // width
  PutU32(image, size * 2);  // height: colour and mask together
  PutU16(image, 1);         // planes
  PutU16(image, 32);        // bits per pixel
  PutU32(image, 0);         // BI_RGB
  PutU32(image, size * size * 4 + maskStride * size);
  for (int unused = 0; unused < 4; ++unused) {
    PutU32(image, 0);
  }
  for (int row = size - 1; row >= 0; --row) {
    for (int column = 0; column < size; ++column) {
      const Pixel& pixel = pixels[static_cast<std::size_t>(row) * size + column];
      image.push_back(Channel(pixel.b));
      image.push_back(Channel(pixel.g));
      image.push_back(Channel(pixel.r));
      image.push_back(Channel(pixel.a));
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::vector<std::uint8_t> mask(maskStride, 0);
    for (int column = 0; column < size; ++column) {
      if (Channel(pixels[static_cast<std::size_t>(row) * size + column].a) == 0) {
        mask[column / 8] |= 0x80 >> (column % 8);
      }
    }
    image.insert(image.end(), mask.begin(), mask.end());
  }
  return image;
}

std::vector<std::uint8_t> IconFile() {
  const int sizes[] = {16, 24, 32, 48, 256};
  constexpr int kCount = sizeof(sizes) / sizeof(sizes[0]);
  std::vector<std::uint8_t> file;
  PutU16(file, 0);  // reserved
  PutU16(file, 1);  // an icon, not a cursor
  PutU16(file, kCount);
  std::vector<std::uint8_t> images;
  std::uint32_t offset = 6 + 16 * kCount;
  for (int size : sizes) {
    const std::vector<std::uint8_t> image = IconImage(size);
    file.push_back(size == 256 ? 0 : size);  // 0 stands for 256
    file.push_back(size == 256 ? 0 : size);
    file.push_back(0);  // no palette
    file.push_back(0);
    PutU16(file, 1);   // planes
    PutU16(file, 32);  // bits per pixel
    PutU32(file, image.size());
    PutU32(file, offset);
    offset += image.size();
    images.insert(images.end(), image.begin(), image.end());
  }
  file.insert(file.end(), images.begin(), images.end());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico\n");
    return 2;
  }
  const std::vector<std::uint8_t> file = IconFile();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
