// The platform services the player calls: windows and messages, COM,
// DirectDraw with its DirectDrawEx factory, and multimedia streaming.
// The build puts the matching headers on the include path.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <ddrawex.h>
#include <mmstream.h>
#include <amstream.h>
#include <ddstream.h>
