// A tiny program on the layer for the SDL device under Xvfb: a white popup
// at (100, 80), 320 x 200, on a black screen, that ends with its window.
//   --mode  sets a 640 x 400 display mode first and covers it with the window
//   --box   shows a Yes/No box over the window; the answer is the exit code
//   --close-in-box  as --box, and another thread posts WM_CLOSE after a second
#include <chrono>
#include <cstring>
#include <thread>

#include <windows.h>

#include "video/device.h"

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  bool mode = std::strstr(commandLine, "--mode") != nullptr;
  bool closeInBox = std::strstr(commandLine, "--close-in-box") != nullptr;
  bool box = closeInBox || std::strstr(commandLine, "--box") != nullptr;

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = "WindowProgram";
  RegisterClassA(&windowClass);

  // What DirectDraw's SetDisplayMode asks of the device.
  if (mode && !winlayer::video::CurrentDevice().resizeScreen(640, 400)) {
    return 1;
  }
  RECT rect = mode ? RECT{0, 0, 640, 400} : RECT{100, 80, 420, 280};
  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "WindowProgram", "Window Program",
                              WS_POPUP | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    return 1;
  }
  UpdateWindow(hwnd);
  if (closeInBox) {
    std::thread([hwnd] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }).detach();
  }
  if (box) {
    return MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO);
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
