// Where a stream's sound goes: the desktop's sound server, a sound device
// through SDL, or a silent sink that takes the sound at the clock's pace.
// WINLAYER_AUDIO=pulse, sdl or null chooses one (layer.cpp).
#pragma once

#include <memory>
#include <string>

#include "clock/stream_clock.h"

namespace winlayer::audio {

class Sink : public clock::PlayHead {
 public:
  // The format to write in: interleaved float samples at this rate.
  virtual int rate() const = 0;
  virtual int channels() const = 0;

  // Queues decoded sound at its stream time start (see SoundQueue::write:
  // gaps are silence, sound before what is queued goes).
  virtual void write(clock::Ticks start, const float* samples, int frames) = 0;
  // Whether frames at start can be queued without dropping sound not yet
  // played (always for an empty queue).
  virtual bool hasRoom(clock::Ticks start, int frames) = 0;
  // The play head's position by which they can (one already passed when
  // there is room now).
  virtual clock::Ticks roomAt(clock::Ticks start, int frames) = 0;
  // The stream's sound ends at end: nothing from then on is played, until
  // the next reset.
  virtual void endAt(clock::Ticks end) = 0;
  // After a reset the play head waits for the first sound to be queued, so
  // that its start is not passed over as silence while it is still being
  // decoded: told that it is not coming soon (the track has ended, or the
  // file holds none near), the head starts now, silent until it comes. A
  // sink whose head runs on the clock alone does not wait.
  virtual void startWithoutSound() {}
};

// The sink the layer's root (layer.cpp) chooses for sound of this rate and
// channel count; the silent one, said once on standard error, when no sound
// device can be opened.
std::unique_ptr<Sink> OpenSink(int rate, int channels, clock::TimeSource& source);

std::unique_ptr<Sink> MakeNullSink(int rate, int channels, clock::TimeSource& source);
// Null, with the reason in error, when SDL has no sound device for us.
std::unique_ptr<Sink> OpenSdlSink(int rate, int channels, std::string& error);
// Null, with the reason in error, when no sound server answers.
std::unique_ptr<Sink> OpenPulseSink(int rate, int channels, std::string& error);

// Sound queued ahead of the play head is kept up to this long.
constexpr int kQueueSeconds = 4;
// Sound stamped this close to the end of what is queued follows on from it.
constexpr int kToleranceMilliseconds = 4;

// Whole seconds apart from the rest, so that no time a stream can give
// overflows on the way.
inline std::int64_t FramesAt(clock::Ticks time, int rate) {
  return time / clock::kTicksPerSecond * rate +
         time % clock::kTicksPerSecond * rate / clock::kTicksPerSecond;
}
inline clock::Ticks TimeOfFrame(std::int64_t frame, int rate) {
  return frame / rate * clock::kTicksPerSecond + frame % rate * clock::kTicksPerSecond / rate;
}
// The first time whose frame (FramesAt) is frame: TimeOfFrame rounds down.
inline clock::Ticks TimeReaching(std::int64_t frame, int rate) {
  return TimeOfFrame(frame, rate) + 1;
}

}  // namespace winlayer::audio
