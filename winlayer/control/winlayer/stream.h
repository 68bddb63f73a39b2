// Control of the layer's multimedia streams from within a process, for tests
// and benchmarks: the clock they run on and their sound output.
// WINLAYER_CLOCK and WINLAYER_AUDIO set the same from outside.
#pragma once

#include <cstdint>
#include <vector>

namespace winlayer {

// The clock of the streams opened from now on: the virtual one (it jumps
// straight to the time a wait waits for) or the monotonic one.
void UseVirtualClock(bool enabled);
// Moves the virtual clock on by ticks (100 ns) without anyone waiting, as
// time passes while nobody asks for frames (an inactive window).
void AdvanceVirtualClock(std::int64_t ticks);
std::int64_t VirtualClockNow();

enum class AudioOutput {
  Default,  // WINLAYER_AUDIO, else the sound server or SDL, but silent on the headless device or
            // virtual clock
  Pulse,    // the sound server's, through its client library
  Sdl,
  Null,  // a silent sink that takes the sound at the clock's pace
};
// The sound output of the streams opened from now on.
void UseAudioOutput(AudioOutput output);

// Holds each stream's first sound after its start, and after every seek,
// back from its sink for ticks (100 ns) of real time, as a decoder slowed
// by a busy machine does; 0 (the default) holds nothing back.
void DelayFirstSound(std::int64_t ticks);

struct NullSoundState {
  bool open = false;  // a silent sink exists
  int rate = 0;
  int channels = 0;
  std::int64_t framesTaken = 0;  // movie sound taken so far, in frames
  std::vector<float> recent;     // the last frames taken, mixed to mono, oldest first
};
// What the most recently opened silent sink has taken, with at most
// recentFrames of its latest sound.
NullSoundState NullSoundOutput(int recentFrames = 0);

}  // namespace winlayer
