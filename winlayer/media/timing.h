// The opt-in timing record of presented frames: WINLAYER_TIMING=FILE gets a
// line for each frame a sample drew that then reached the video device (the
// record watches the device's presents): its due stream time, the stream
// clock's time and the sound's played position ("-" for a silent movie) as
// it got there, then the stream clock as the frame was queued, as the
// sample drew it and as the device handed it over to its display ("-" from
// a device that does not wait for its display), in 100 ns ticks: what
// made a frame late, the program or the display; and a comment line
// ("# passed over ...") for each frame the stream passed over. Unset, each
// hook costs one branch.
#pragma once

#include <memory>

#include "clock/time_source.h"

namespace winlayer::media {

class Playback;

namespace timing {

extern const bool kRecording;

// A sample drew the frame due at due, queued at the stream time queued,
// into its surface.
void FrameDrawn(const std::shared_ptr<Playback>& playback, clock::Ticks due, clock::Ticks queued);

// The stream passed over the frame due at due for its successor, due at
// successor: what the timing record tells of it (the stream clock as the
// program asked for a frame, as the frame was queued and now, and the time
// source's now), so that a reader can tell who took the frame's chance.
struct PassedOver {
  clock::Ticks due;
  clock::Ticks successor;
  clock::Ticks asked;
  clock::Ticks queued;
  clock::Ticks clock;
  clock::Ticks source;
};
void FramePassedOver(const PassedOver& frame);

// Held while a sample draws, with its stream locked: a present meanwhile
// (a sample drawing straight onto the screen) is not recorded, since the
// record reads the stream's clock.
class DrawScope {
 public:
  DrawScope();
  ~DrawScope();
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;
};

// Forgets the frame drawn last; the record file stays open.
void Reset();

}  // namespace timing
}  // namespace winlayer::media
