// Puts the whole layer back as a new process finds it, for tests that run
// one case after another in one process.
#pragma once

namespace winlayer {

// A fresh headless device with a desktop of that size, no windows, classes
// or queued messages, no fault rules, COM not initialised, no trace kept in
// memory, the clock and the sound output as the environment chooses them
// (the virtual clock at 0), no last error, and no channel to other
// processes.
void ResetLayer(int desktopWidth = 1024, int desktopHeight = 768);

}  // namespace winlayer
