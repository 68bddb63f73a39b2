// The DirectDraw service of the layer.
#pragma once

#include <span>

#include "com/object.h"

namespace winlayer::ddraw {

// The service's COM classes: the DirectDrawEx factory.
std::span<const com::ClassEntry> Classes();

}  // namespace winlayer::ddraw
