#include "services.h"

namespace winlayer {

void RegisterServiceClasses() {}

}  // namespace winlayer
