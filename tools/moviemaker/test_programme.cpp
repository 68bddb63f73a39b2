/*
 * Computes each pixel and sample from its position, keeping nothing between calls, so frames and
 * blocks of sound can be asked for in any order.
 */
#include "frame_pattern.h"
#include "programme.h"

namespace {

class TestProgramme : public Programme {
 public:
  TestProgramme(int audioRate, bool patches) : audioRate_(audioRate), patches_(patches) {}

  void drawFrame(int frame, Picture& picture) override {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        // The patches ignore the frame number, so every frame of such a movie is the same picture.
        picture.at(x, y) = patches_ ? kPatchColors[PatchAt(x, y, picture.width, picture.height)]
                                    : PatternPixel(frame, x, y, picture.width, picture.height);
      }
    }
  }

  void makeSound(std::int64_t first, int count, float* samples) override {
    for (int i = 0; i < count; ++i) {
      samples[i] = ToneSample(first + i, audioRate_);
    }
  }

 private:
  int audioRate_;
  bool patches_;
};

}  // namespace

std::unique_ptr<Programme> MakeTestProgramme(const Options& options) {
  return std::make_unique<TestProgramme>(options.audioRate, !options.matrix.empty());
}
