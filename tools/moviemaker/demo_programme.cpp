/*
 * Turns frame numbers and sample positions into seconds, so that the scene and the tune run on one
 * clock and fade out together.
 */
#include "demo_picture.h"
#include "demo_tune.h"
#include "programme.h"

namespace {

class DemoProgramme : public Programme {
 public:
  // The rate is inverted to seconds a frame: 25/1 gives 0.04, so 300 frames last 12 s.
  explicit DemoProgramme(const Options& options)
      : scene_(options.width, options.height),
        frameSeconds_(av_q2d(av_inv_q(options.rate))),
        length_(options.frames * frameSeconds_),
        audioRate_(options.audioRate) {}

  void drawFrame(int frame, Picture& picture) override {
    scene_.draw(frame * frameSeconds_, length_, picture);
  }

  void makeSound(std::int64_t first, int count, float* samples) override {
    for (int i = 0; i < count; ++i) {
      samples[i] = demo::TuneSample(static_cast<double>(first + i) / audioRate_, length_);
    }
  }

 private:
  demo::Scene scene_;
  // Must stay declared before length_, whose initializer reads it.
  double frameSeconds_;
  double length_;
  int audioRate_;
};

}  // namespace

std::unique_ptr<Programme> MakeDemoProgramme(const Options& options) {
  return std::make_unique<DemoProgramme>(options);
}
