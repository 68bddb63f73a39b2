// The steps of the process's life that more than one room follows. The room
// where a step happens tells it here; the layer's root (layer.cpp) says what
// follows, so that the order lives in one place.
#pragma once

namespace winlayer::lifecycle {

// A top-level window of the program is about to show on the device.
void WindowShowing();

// The channel's endpoint is about to serve other processes for the first
// time: from now on its thread is stopped at exit before what it reaches
// goes.
void EndpointStarting();

}  // namespace winlayer::lifecycle
