// A stage of making an intro on a thread of its own: frames handed over in
// order, a few at most waiting, each passed to the stage's work there.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "encoding.h"

class FrameStage {
 public:
  // `work` gets each frame, then nullptr at the end; what it throws ends
  // the stage.
  explicit FrameStage(std::function<void(AVFrame*)> work);
  // Stops the thread and waits for it.
  ~FrameStage();
  FrameStage(const FrameStage&) = delete;
  FrameStage& operator=(const FrameStage&) = delete;

  // Hands a reference to `frame` over, waiting while the stage is that far
  // behind; false once it has failed or is stopped.
  bool give(const AVFrame* frame);
  // No more frames: waits until the work has had the end, and throws what
  // it failed with.
  void finish();
  // Tells the thread to end without its work's end, and waits for that.
  void stop();

 private:
  void run();
  std::optional<Owned<AVFrame>> next();

  std::function<void(AVFrame*)> work_;

  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_: the frames handed over and not taken yet, whether no
  // more come, whether the thread is to end at once, what it failed with.
  std::deque<Owned<AVFrame>> frames_;
  bool ended_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;

  std::thread thread_;
};

// Thrown by work that could not hand its frames on: the next stage failed
// or stopped, and says why.
struct StageStopped {};
