// The SDL device's message boxes: each shown by a process of its own
// (box_process.h), waited for on a thread of its own, so that the layer's
// modal loop keeps dispatching on the program's thread.
#pragma once

#include <SDL.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

#include "box_process.h"
#include "runtime/locks.h"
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

  // Takes the box off the screen: its process is ended, or not started if
  // it is not yet.
  void dismiss();

 private:
  struct Shared {
    std::atomic<bool> done{false};
    // Written by the thread before done is set, read after.
    int answer = 0;
    Mutex mutex;
    bool givenUp GUARDED_BY(mutex) = false;
    // The box's process until the thread takes its exit status: until then
    // its id is nobody else's, so that ending it reaches no other process.
    pid_t process GUARDED_BY(mutex) = 0;
  };

  // The button pressed; the escape button for a box closed without one; 0
  // if the box could not be shown (said on stderr) or was given up.
  static int Show(Shared& shared, const MessageBoxRequest& request);
  // The box's process started, asked and waited for.
  static BoxReply Ask(Shared& shared, const MessageBoxRequest& request);
  // The process is the box's from here on: dismiss() ends it.
  static void Watch(Shared& shared, pid_t process);
  // Waits for the process to end; how it ended.
  static siginfo_t Reap(Shared& shared, pid_t process);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace winlayer::video::sdl
