// The SDL device on its window (device.cpp), made by MakeSdlDevice
// (factory.cpp) once SDL's video runs.
#pragma once

#include <SDL.h>

#include <memory>

#include "video/device.h"

namespace winlayer::video::sdl {

// Takes over the window, hidden until the program shows one of its own;
// null, with the window left to the caller, without memory for the screen.
std::unique_ptr<Device> OpenWindowDevice(SDL_Window* window, SIZE desktop);

}  // namespace winlayer::video::sdl
