#include "layer_session.h"

#include "winlayer/reset.h"
#include "winlayer/stream.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

namespace support {

LayerSession::LayerSession(const LayerSetup& setup) {
  winlayer::ResetLayer(setup.desktopWidth, setup.desktopHeight);
  // Chosen here, not in the environment: CTest hands gtest's discovered
  // tests only the first of several ENVIRONMENT settings.
  if (setup.virtualClock) {
    winlayer::UseVirtualClock(true);
  }
  if (setup.silent) {
    winlayer::UseAudioOutput(winlayer::AudioOutput::Null);
  }
  if (setup.captureTrace) {
    winlayer::SetTraceCapture(true);
    winlayer::ClearCapturedTrace();
  }
}

LayerSession::~LayerSession() {
  winlayer::SetTraceCapture(false);
  winlayer::ClearFaults();
  winlayer::ResetUserServices();
}

}  // namespace support
