// Reads a screenshot (binary PPM) and prints the number of the test movie's
// frame that fills it, or -1 when the screen does not show one frame of the
// movie stretched over all of it.
//   screen_frame SHOT.ppm
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "frame_pattern.h"

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Skips blanks and comments between the fields of a PPM header.
void SkipBlanks(std::istream& in) {
  while (in) {
    const int next = in.peek();
    if (next == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      in.get();
    } else {
      return;
    }
  }
}

bool ReadPpm(const char* path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  in >> magic;
  SkipBlanks(in);
  in >> picture.width;
  SkipBlanks(in);
  in >> picture.height;
  SkipBlanks(in);
  in >> maximum;
  in.get();
  if (!in || magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()),
          static_cast<std::streamsize>(picture.rgb.size()));
  return static_cast<std::size_t>(in.gcount()) == picture.rgb.size();
}

}  // namespace

int main(int argc, char** argv) {
  Picture picture;
  if (argc != 2 || !ReadPpm(argv[1], picture)) {
    std::cerr << "usage: screen_frame SHOT.ppm (a binary 8-bit PPM)\n";
    return 2;
  }
  auto pixel = [&](int x, int y) {
    const std::uint8_t* rgb = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
  };
  std::cout << DecodeFrameNumber(pixel, 0, 0, picture.width, picture.height) << "\n";
  return 0;
}
