// The keyboard as SDL reports it, in the terms of Windows' key messages.
#pragma once

#include <SDL.h>

#include <windows.h>

namespace winlayer::video::sdl {

// Alt and Shift as SDL reports them with a key.
bool AltDown(Uint16 modifiers);
bool ShiftDown(Uint16 modifiers);

// The virtual key of an SDL key; 0 for the keys the layer does not report.
UINT VirtualKeyOf(SDL_Keycode key);

}  // namespace winlayer::video::sdl
