/*
 * Prints the warning on standard error; falling back is left to callers.
 */
#include "backends.h"

#include <cstdio>

namespace winlayer::backends {

void ReportUnknown(const char* variable, const char* name) {
  std::fprintf(stderr, "winlayer: unknown %s \"%s\", using the default\n", variable, name);
}

}  // namespace winlayer::backends
