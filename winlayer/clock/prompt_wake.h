// A thread that waits for times and must run as each comes (the one that
// waits for a frame to be due and puts it on the screen) asks the scheduler
// to wake it at once, even while every core is busy with other programs.
#pragma once

namespace winlayer::clock {

// Gives the calling thread a short time slice (Linux 6.12 on, without
// privileges): a thread that wakes with a shorter slice than the one
// running takes the core at once, instead of after that one's slice, and a
// short slice is what a thread that runs briefly each frame needs anyway.
// Its priority (nice value) stays, and the threads it starts get the usual
// slice. Where the kernel knows no such slice, or
// refuses, nothing changes. Once a thread is enough.
void WakePromptly();

}  // namespace winlayer::clock
