// A tiny program on the layer for the SDL device under Xvfb: a white popup
// at (100, 80), 320 x 200, on a black screen, that ends with its window.
//   --mode  sets a 640 x 400 display mode first and covers it with the window
//   --box   shows a Yes/No box over the window; the answer is the exit code
//   --close-in-box  as --box, and another thread posts WM_CLOSE on SIGUSR1,
//                   which the script sends once the box is on the screen
//   --late-x-error  once its loop has ended, has another X client destroy the
//                   device's window and send an event to it, as a late wake-up
//                   does: the X error that follows must not end the program
//   --wake  waits for the device's input for up to a minute while another
//           thread posts a message after half a second: exit code 0 when the
//           post ended the wait, 1 when the minute passed
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>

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

// The device's window goes behind its back; a BadWindow about it comes in.
void CauseLateXError() {
  SDL_Window* window = SDL_GetWindowFromID(1);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  Display* other = XOpenDisplay(nullptr);
  if (other == nullptr) {
    return;
  }
  XDestroyWindow(other, info.info.x11.window);
  XClientMessageEvent wake{};
  wake.type = ClientMessage;
  wake.window = info.info.x11.window;
  wake.format = 8;
  XSendEvent(other, info.info.x11.window, False, NoEventMask, reinterpret_cast<XEvent*>(&wake));
  XSync(other, False);
  XCloseDisplay(other);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  bool mode = std::strstr(commandLine, "--mode") != nullptr;
  bool closeInBox = std::strstr(commandLine, "--close-in-box") != nullptr;
  bool lateXError = std::strstr(commandLine, "--late-x-error") != nullptr;
  bool box = closeInBox || std::strstr(commandLine, "--box") != nullptr;
  bool wake = std::strstr(commandLine, "--wake") != nullptr;
  // Blocked before any thread starts, so that only the waiting one takes it.
  sigset_t closeSignal;
  sigemptyset(&closeSignal);
  sigaddset(&closeSignal, SIGUSR1);
  if (closeInBox) {
    pthread_sigmask(SIG_BLOCK, &closeSignal, nullptr);
  }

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
    std::thread([hwnd, closeSignal] {
      int signal = 0;
      sigwait(&closeSignal, &signal);
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }).detach();
  }
  if (box) {
    return MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO);
  }
  if (wake) {
    constexpr auto kPatience = std::chrono::seconds(60);
    std::thread([hwnd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      PostMessageA(hwnd, WM_USER, 0, 0);
    }).detach();
    auto start = std::chrono::steady_clock::now();
    winlayer::video::CurrentDevice().waitForEvent(
        static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    return std::chrono::steady_clock::now() - start < kPatience / 2 ? 0 : 1;
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (lateXError) {
    CauseLateXError();
  }
  return static_cast<int>(message.wParam);
}
