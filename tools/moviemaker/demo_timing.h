// When the demo's parts come and go, in seconds from its start.
#pragma once

#include <algorithm>

namespace demo {

inline constexpr double kLength = 12;
inline constexpr double kFadeIn = 0.8;
inline constexpr double kFadeOut = 1.5;
// The starfield gives way to the plasma over this second.
inline constexpr double kPlasmaFrom = 2.5;
inline constexpr double kPlasmaFull = 3.5;
inline constexpr double kBarsFrom = 3.0;
inline constexpr double kTitleFrom = 3.5;
inline constexpr double kCreditFrom = 5.5;

// 0 before `from`, rising to 1 at `to`.
inline double Ramp(double time, double from, double to) {
  return std::clamp((time - from) / (to - from), 0.0, 1.0);
}

// The picture fades in from black and out to black at the end.
inline double PictureFade(double time, double length) {
  return std::min(Ramp(time, 0, kFadeIn), Ramp(length - time, 0, kFadeOut));
}

// The sound starts at once (softly enough not to click) and fades out with
// the picture.
inline double SoundFade(double time, double length) {
  return std::min(Ramp(time, 0, 0.01), Ramp(length - time, 0, kFadeOut));
}

}  // namespace demo
