// The SDL device's message boxes: each shown by SDL's blocking call on a
// thread of its own, so that the layer's modal loop keeps dispatching on
// the program's thread.
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

#include "video/device.h"

namespace winlayer::video::sdl {

class BoxWorker {
 public:
  // Shows the box; the event of type wakeEvent is pushed once it is closed.
  BoxWorker(const MessageBoxRequest& request, Uint32 wakeEvent);
  ~BoxWorker();
  BoxWorker(const BoxWorker&) = delete;
  BoxWorker& operator=(const BoxWorker&) = delete;

  bool done() const { return shared_->done; }
  int answer() {
    thread_.join();
    return shared_->answer;
  }

  // Takes the box off the screen. SDL shows it in a process it starts from
  // the calling thread (a fork on X11, a helper program elsewhere); ending
  // that process makes SDL's call return.
  void dismiss();

 private:
  struct Shared {
    std::atomic<bool> done{false};
    std::atomic<pid_t> thread{0};
    int answer = 0;
  };

  // The button pressed; the escape button for a box closed without one; 0
  // if SDL could not show the box.
  static int Show(const MessageBoxRequest& request);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace winlayer::video::sdl
