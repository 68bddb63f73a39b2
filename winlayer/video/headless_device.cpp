// A device without a window system: the screen lives in memory, message
// boxes are answered from a queue, input comes from the tests.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "device.h"
#include "headless_device.h"
#include "runtime/locks.h"
#include "runtime/results.h"

namespace winlayer::video {
namespace {

// "IDYES,IDOK,7": the answers for the boxes, in order.
std::deque<int> ParseAnswers(const char* text) {
  std::deque<int> answers;
  for (const std::string& item : results::SplitList(text == nullptr ? "" : text)) {
    if (auto answer = results::ParseResult(item)) {
      answers.push_back(static_cast<int>(*answer));
    } else {
      std::fprintf(stderr, "winlayer: WINLAYER_MSGBOX: not an answer: %s\n", item.c_str());
    }
  }
  return answers;
}

// Quoted on one line: a line break in the text shows as \n.
std::string OneLine(const std::string& text) {
  std::string line = "\"";
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line + "\"";
}

// Nobody sees a box on this device: what it said and the answer it got go
// to standard error, so a failed run does not pass for a quiet success.
void TellBox(const MessageBoxRequest& request, int answer) {
  std::fprintf(stderr, "winlayer: message box %s: %s -> %s\n", OneLine(request.caption).c_str(),
               OneLine(request.text).c_str(), results::AnswerName(answer).c_str());
}

}  // namespace

HeadlessDevice::HeadlessDevice(int desktopWidth, int desktopHeight)
    : desktop_{desktopWidth, desktopHeight},
      answers_(ParseAnswers(std::getenv("WINLAYER_MSGBOX"))) {
  if (const char* path = std::getenv("WINLAYER_SCREENSHOT")) {
    screenshotPath_ = path;
  }
  resizeScreen(desktopWidth, desktopHeight);
}

HeadlessDevice::~HeadlessDevice() {
  if (!screenshotPath_.empty() && !writeScreenshot(screenshotPath_)) {
    std::fprintf(stderr, "winlayer: cannot write the screenshot %s\n", screenshotPath_.c_str());
  }
}

SIZE HeadlessDevice::desktopSize() { return desktop_; }

// Without memory for the new screen the previous one stays.
bool HeadlessDevice::resizeScreen(int width, int height) {
  BufferRef made = Pool().adopt(MakeHeapPixels(static_cast<std::size_t>(width) * height * 4));
  if (!made) {
    return false;
  }
  width_ = width;
  height_ = height;
  pixels_ = std::move(made);
  return true;
}

Pixels HeadlessDevice::screen() {
  if (!pixels_) {
    return Pixels{};
  }
  return Pixels{reinterpret_cast<std::uint32_t*>(pixels_->data()), width_, height_, width_ * 4};
}

bool HeadlessDevice::takeAsScreen(const BufferRef& buffer) {
  if (!pixels_ || !buffer || buffer->size() != pixels_->size()) {
    return false;
  }
  pixels_ = buffer;
  return true;
}

void HeadlessDevice::present(const RECT&) { ++presents_; }

void HeadlessDevice::windowShown(const RECT&, const char*) {}
void HeadlessDevice::windowHidden() {}

bool HeadlessDevice::pollEvent(Event& event) {
  MutexLock lock(mutex_);
  if (events_.empty()) {
    return false;
  }
  event = events_.front();
  events_.pop_front();
  return true;
}

// Nobody can type on this device: waiting only yields the processor.
void HeadlessDevice::waitForEvent(int) { SDL_Delay(0); }

// waitForEvent never sleeps, so there is no wait to end.
void HeadlessDevice::wake() {}

void HeadlessDevice::openMessageBox(const MessageBoxRequest& request) {
  int answer = ButtonsOf(request.type).defaultAnswer(request.type);
  if (!answers_.empty()) {
    answer = scriptedAnswer(answers_.front(), request, answer);
    answers_.pop_front();
  }
  TellBox(request, answer);
  shown_.push_back({request.text, request.caption, request.type, answer});
  if (hook_) {
    hook_(shown_.back());
  }
  pendingAnswers_.push_back(answer);
}

// An answer the box's buttons cannot give is a mistake in the script: said,
// and the box gets its default button instead.
int HeadlessDevice::scriptedAnswer(int scripted, const MessageBoxRequest& request,
                                   int defaultAnswer) {
  if (ButtonsOf(request.type).offers(scripted)) {
    return scripted;
  }
  std::fprintf(stderr,
               "winlayer: refused the scripted answer %d for the box \"%s\" (type 0x%X): "
               "none of its buttons gives it; it is answered with %d\n",
               scripted, request.caption.c_str(), request.type, defaultAnswer);
  return defaultAnswer;
}

bool HeadlessDevice::messageBoxAnswer(int& answer) {
  if (pendingAnswers_.empty()) {
    return false;
  }
  answer = pendingAnswers_.back();
  pendingAnswers_.pop_back();
  return true;
}

void HeadlessDevice::closeMessageBox() {
  if (!pendingAnswers_.empty()) {
    pendingAnswers_.pop_back();
  }
}

void HeadlessDevice::inject(const Event& event) {
  MutexLock lock(mutex_);
  events_.push_back(event);
}

bool HeadlessDevice::writeScreenshot(const std::string& path) {
  if (!pixels_) {
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels_->data(), width_, height_, 32,
                                                            width_ * 4, SDL_PIXELFORMAT_RGB888);
  if (surface == nullptr) {
    return false;
  }
  bool written = SDL_SaveBMP(surface, path.c_str()) == 0;
  SDL_FreeSurface(surface);
  return written;
}

}  // namespace winlayer::video
