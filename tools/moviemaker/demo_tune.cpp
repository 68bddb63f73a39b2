#include "demo_tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "demo_timing.h"

namespace demo {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// 120 beats a minute: a beat is half a second, a bar (four beats) two.
constexpr double kBeat = 0.5;
constexpr double kStep = kBeat / 4;
constexpr double kBar = 4 * kBeat;
constexpr double kLeadEntry = 2 * kBar;

// Am, F, C, G: the notes of each chord (MIDI numbers), low to high.
constexpr std::array<std::array<int, 5>, 4> kChords = {{
    {57, 60, 64, 69, 72},
    {53, 57, 60, 65, 69},
    {55, 60, 64, 67, 72},
    {55, 59, 62, 67, 71},
}};
// Up and down the chord, one note a step.
constexpr std::array<int, 8> kArpeggio = {0, 1, 2, 3, 4, 3, 2, 1};
// Two lead notes a bar.
constexpr std::array<int, 8> kMelody = {76, 72, 69, 72, 67, 76, 74, 71};

double Frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

double Fraction(double value) { return value - std::floor(value); }

double Triangle(double cycles) { return 4 * std::abs(Fraction(cycles) - 0.5) - 1; }

// A square wave of its first three harmonics: bright, not harsh.
double SoftSquare(double cycles) {
  const double phase = kTwoPi * cycles;
  return (std::sin(phase) + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5) * 0.8;
}

// Rises over `attack` seconds and falls over the note's last `release`
// seconds, so notes start and stop without clicks.
double Edges(double age, double length, double attack, double release) {
  return std::clamp(age / attack, 0.0, 1.0) * std::clamp((length - age) / release, 0.0, 1.0);
}

const std::array<int, 5>& ChordAt(double time) {
  return kChords[static_cast<int>(time / kBar) % kChords.size()];
}

double Bass(double time) {
  const double age = Fraction(time / kBeat) * kBeat;
  const double cycles = Frequency(ChordAt(time)[0] - 12) * age;
  return 0.35 * Triangle(cycles) * std::exp(-age / 0.3) * Edges(age, kBeat, 0.005, 0.01);
}

double Arpeggio(double time) {
  const int step = static_cast<int>(time / kStep);
  const double age = time - step * kStep;
  const int note = ChordAt(time)[kArpeggio[step % kArpeggio.size()]] + 12;
  const double cycles = Frequency(note) * age;
  return 0.2 * SoftSquare(cycles) * std::exp(-age / 0.11) * Edges(age, kStep, 0.003, 0.004);
}

double Lead(double time) {
  if (time < kLeadEntry) {
    return 0;
  }
  const double half = kBar / 2;
  const int index = static_cast<int>(time / half);
  const double age = time - index * half;
  const double frequency = Frequency(kMelody[index % kMelody.size()]);
  const double vibrato = 0.15 * std::sin(kTwoPi * 5 * age);
  const double level = 0.7 + 0.3 * std::exp(-age / 0.2);
  return 0.16 * std::sin(kTwoPi * frequency * age + vibrato) * level * Edges(age, half, 0.04, 0.05);
}

// White noise that depends on the time alone.
double Noise(double time) {
  std::uint32_t x = static_cast<std::uint32_t>(time * 96000.0);
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x / 2147483648.0 - 1;
}

double HiHat(double time) {
  const double eighth = kBeat / 2;
  const int index = static_cast<int>(time / eighth);
  if (index % 2 == 0) {
    return 0;
  }
  const double age = time - index * eighth;
  return 0.07 * Noise(time) * std::exp(-age / 0.02);
}

}  // namespace

float TuneSample(double time, double length) {
  const double mix = Bass(time) + Arpeggio(time) + Lead(time) + HiHat(time);
  return static_cast<float>(std::tanh(mix) * SoundFade(time, length));
}

}  // namespace demo
