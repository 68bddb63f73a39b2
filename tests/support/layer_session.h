// The layer as a new process finds it, on the devices a test picks, for the
// length of one test.
#pragma once

namespace support {

struct LayerSetup {
  int desktopWidth = 1024;
  int desktopHeight = 768;
  // The virtual clock (at 0) and the silent sink, instead of what the
  // environment chooses.
  bool virtualClock = false;
  bool silent = false;
  // Keeps the trace in memory from the start.
  bool captureTrace = false;
};

// Resets the whole layer on construction; on destruction stops capturing the
// trace, drops the fault rules and every window, class and queued message,
// so that nothing of one test reaches the next one run in the process.
class LayerSession {
 public:
  explicit LayerSession(const LayerSetup& setup = {});
  ~LayerSession();
  LayerSession(const LayerSession&) = delete;
  LayerSession& operator=(const LayerSession&) = delete;
};

}  // namespace support
