#include "frame_pattern.h"
#include "programme.h"

namespace {

class TestProgramme : public Programme {
 public:
  explicit TestProgramme(int audioRate) : audioRate_(audioRate) {}

  void drawFrame(int frame, Picture& picture) override {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        picture.at(x, y) = PatternPixel(frame, x, y, picture.width, picture.height);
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
};

}  // namespace

std::unique_ptr<Programme> MakeTestProgramme(const Options& options) {
  return std::make_unique<TestProgramme>(options.audioRate);
}
