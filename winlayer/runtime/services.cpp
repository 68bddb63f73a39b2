#include "services.h"

#include "ddraw/service.h"

namespace winlayer {

void RegisterServiceClasses() { ddraw::RegisterClasses(); }

}  // namespace winlayer
