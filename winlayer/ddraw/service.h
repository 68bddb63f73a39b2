// The DirectDraw service of the layer.
#pragma once

namespace winlayer::ddraw {

// Registers the DirectDrawEx factory with the layer's COM run time.
void RegisterClasses();

}  // namespace winlayer::ddraw
