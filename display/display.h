// Display setup and the presentation of one frame.
#pragma once

#include "platform.h"

// Initialises COM, creates DirectDraw through the DirectDrawEx factory,
// switches to 640 x 480 x 32 and creates the primary and off-screen surfaces
// and the clipper. Reports its first failure in a box and returns E_FAIL.
HRESULT InitDisplay();

// Has the sample draw the next frame and stretches it onto the window; at
// the end of the stream stops it and ends the message loop.
void PresentNextFrame();
