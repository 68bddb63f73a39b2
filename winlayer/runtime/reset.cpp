/*
 * Resets the layer in a fixed sequence: headless device, user services, fault rules, and the COM
 * runtime last.
 */
#include "winlayer/reset.h"

#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

namespace winlayer {

void ResetLayer(int desktopWidth, int desktopHeight) {
  UseHeadlessDevice(desktopWidth, desktopHeight);
  ResetUserServices();
  ClearFaults();
  ResetComRuntime();
}

}  // namespace winlayer
