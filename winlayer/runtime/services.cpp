/*
 * Registers the DirectDraw classes first, then the multimedia stream classes.
 */
#include "services.h"

#include "ddraw/service.h"
#include "mmstream/service.h"

namespace winlayer {

void RegisterServiceClasses() {
  ddraw::RegisterClasses();
  mmstream::RegisterStreamClasses();
}

}  // namespace winlayer
