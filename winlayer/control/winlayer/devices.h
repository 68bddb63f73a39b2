// Control of the layer's devices from within a process, for tests: a fresh
// headless device, its screen, its input events and its message boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace winlayer {

// Puts a new headless device in place (screen of the desktop's size, no
// pending events, no answers queued).
void UseHeadlessDevice(int desktopWidth = 1024, int desktopHeight = 768);

// The screen's size and one of its pixels (0x00RRGGBB).
SIZE ScreenSize();
std::uint32_t ScreenPixel(int x, int y);
// Writes the screen to a BMP file.
bool WriteScreenshot(const std::string& path);
// How many times the device was asked to show part of the screen.
long PresentCount();

// Input the headless device reports as if a person had given it.
void InjectFocus(bool gained);
void InjectCloseRequest();
void InjectKey(UINT virtualKey, bool altDown);

struct ShownMessageBox {
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};

// Answers for the next message boxes, in order (as WINLAYER_MSGBOX); once
// they are used up a box is answered with its default button.
void QueueMessageBoxAnswers(const std::vector<int>& answers);
std::vector<ShownMessageBox> ShownMessageBoxes();
// Runs while each headless message box is open, before its modal loop
// dispatches the thread's messages.
void SetMessageBoxHook(std::function<void(const ShownMessageBox&)> hook);

}  // namespace winlayer
