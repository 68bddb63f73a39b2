// The one place above the layer's services and devices: it gathers the
// COM classes each service lists, and puts every module back as a new
// process finds it.
#include <vector>

#include "audio/sink.h"
#include "clock/time_source.h"
#include "com/object.h"
#include "ddraw/service.h"
#include "kernel/last_error.h"
#include "mmstream/service.h"
#include "mmstream/timing.h"
#include "runtime/trace.h"
#include "winlayer/channel.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/reset.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

namespace winlayer {

std::span<const com::ClassEntry> com::ServiceClasses() {
  static const std::vector<ClassEntry> classes = [] {
    std::vector<ClassEntry> all;
    for (std::span<const ClassEntry> service : {ddraw::Classes(), mmstream::Classes()}) {
      all.insert(all.end(), service.begin(), service.end());
    }
    return all;
  }();
  return classes;
}

void ResetLayer(int desktopWidth, int desktopHeight) {
  UseHeadlessDevice(desktopWidth, desktopHeight);
  audio::Reset();
  clock::Reset();
  ResetUserServices();
  ResetComRuntime();
  ClearFaults();
  trace::Reset();
  kernel::SetLastErrorValue(ERROR_SUCCESS);
  mmstream::timing::Reset();
  CloseChannel();
}

}  // namespace winlayer
