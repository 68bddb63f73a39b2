// Opening the movie file as a multimedia stream and binding its video to
// the off-screen surface.
#pragma once

#include "platform.h"

// Looked for in the working directory.
#define MOVIE_FILE "orvanefi.dat"

// Creates the multimedia stream over the file with a video stream for our
// DirectDraw object and a sound stream on the default renderer. Stores it in
// mmStream only when every step succeeded.
HRESULT OpenMovieStream(LPCSTR fileName);

// Creates the sample that draws each frame into sourceRect of the
// off-screen surface.
HRESULT InitRenderToSurface();
