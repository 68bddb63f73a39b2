// What other services of the layer need to know of the program's windows.
#pragma once

#include <windows.h>

namespace winlayer::user {

// The client area of a live window in screen coordinates; false for a
// handle that names no window.
bool ClientAreaOnScreen(HWND hwnd, RECT& area);

}  // namespace winlayer::user
