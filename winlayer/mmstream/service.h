// The multimedia streaming service of the layer.
#pragma once

namespace winlayer::mmstream {

// Registers CLSID_AMMultiMediaStream with the layer's COM run time.
void RegisterStreamClasses();

}  // namespace winlayer::mmstream
