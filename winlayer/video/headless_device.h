// The headless device, with the controls tests reach it by.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "device.h"
#include "runtime/locks.h"
#include "winlayer/devices.h"

namespace winlayer::video {

class HeadlessDevice : public Device {
 public:
  HeadlessDevice(int desktopWidth, int desktopHeight);
  ~HeadlessDevice() override;

  const char* backendName() const override { return "headless"; }

  SIZE desktopSize() override;
  bool resizeScreen(int width, int height) override;
  Pixels screen() override;
  void present(const RECT& area) override;
  bool takeAsScreen(const BufferRef& buffer) override;
  const BufferRef* screenBuffer() const override { return &pixels_; }
  void windowShown(const RECT& rect, const char* title) override;
  void windowHidden() override;
  bool pollEvent(Event& event) override;
  void waitForEvent(int timeoutMs) override;
  void wake() override;
  void openMessageBox(const MessageBoxRequest& request) override;
  bool messageBoxAnswer(int& answer) override;
  void closeMessageBox() override;

  void inject(const Event& event);
  // Replaces the answers still waiting, including those read from the environment.
  void queueAnswers(const std::vector<int>& answers) {
    answers_.assign(answers.begin(), answers.end());
  }
  const std::vector<ShownMessageBox>& shown() const { return shown_; }
  // Runs inside openMessageBox, before that box's answer is pending, so a box opened from the hook
  // has its answer stacked beneath the outer one.
  void setHook(std::function<void(const ShownMessageBox&)> hook) { hook_ = std::move(hook); }
  long presents() const { return presents_; }
  bool writeScreenshot(const std::string& path);

 private:
  static int scriptedAnswer(int scripted, const MessageBoxRequest& request, int defaultAnswer);

  SIZE desktop_;
  int width_ = 0;
  int height_ = 0;
  BufferRef pixels_;
  // Counted on the presenting thread, read on any.
  std::atomic<long> presents_{0};
  Mutex mutex_;
  // Injected by tests from any thread; the rest is the program thread's.
  std::deque<Event> events_ GUARDED_BY(mutex_);
  std::deque<int> answers_;
  std::vector<ShownMessageBox> shown_;
  std::function<void(const ShownMessageBox&)> hook_;
  // The answers of the open boxes, innermost last.
  std::vector<int> pendingAnswers_;
  std::string screenshotPath_;
};

}  // namespace winlayer::video
