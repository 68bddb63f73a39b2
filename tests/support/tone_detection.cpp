#include <cmath>
#include <vector>

#include "frame_pattern.h"

namespace {

// Below this RMS level the samples count as silence.
constexpr double kSilence = 1e-3;

double RootMeanSquare(const float* samples, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  return std::sqrt(sum / count);
}

}  // namespace

double DetectToneFrequency(const float* samples, int count, int rate) {
  if (count < 2 || RootMeanSquare(samples, count) < kSilence) {
    return 0;
  }
  // A crossing counts once the signal has been clearly below zero, so noise
  // around zero does not add crossings.
  const double threshold = 0.3 * RootMeanSquare(samples, count);
  std::vector<double> crossings;
  bool armed = false;
  for (int i = 1; i < count; ++i) {
    if (samples[i - 1] < -threshold) {
      armed = true;
    }
    if (armed && samples[i - 1] < 0 && samples[i] >= 0) {
      // Where the line between the two samples meets zero.
      crossings.push_back(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
      armed = false;
    }
  }
  if (crossings.size() < 2) {
    return 0;
  }
  return (crossings.size() - 1) * static_cast<double>(rate) /
         (crossings.back() - crossings.front());
}
