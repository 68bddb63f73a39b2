// The multimedia streaming service of the layer.
#pragma once

#include <span>

#include "com/object.h"

namespace winlayer::mmstream {

// The service's COM classes: CLSID_AMMultiMediaStream.
std::span<const com::ClassEntry> Classes();

}  // namespace winlayer::mmstream
