// Registration of the COM classes of the layer's services.
#pragma once

namespace winlayer {

// Called once, before the first class lookup.
void RegisterServiceClasses();

}  // namespace winlayer
