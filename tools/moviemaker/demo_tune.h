// The demo's little tune: bass, an arpeggio over four chords and a lead,
// with a hi-hat on the off-beats.
#pragma once

namespace demo {

// The tune at `time` seconds into a movie of `length` seconds, in [-1, 1];
// it fades out over the movie's last seconds, as the picture does.
float TuneSample(double time, double length);

}  // namespace demo
