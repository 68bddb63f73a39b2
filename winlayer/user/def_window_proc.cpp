// What a window does with the messages its procedure leaves to the system.
#include "runtime/trace.h"
#include "user_state.h"
#include "window_ops.h"

using namespace winlayer::user;

namespace {

constexpr LPARAM kKeyAltDown = LPARAM{1} << 29;

// The update region is the whole window here: painting erases all of it,
// if it was due, and validates it.
void Paint(HWND hwnd) {
  bool due = false;
  {
    UserState& state = State();
    winlayer::MutexLock lock(state.mutex);
    const Window* window = FindWindowLocked(state, hwnd);
    due = window != nullptr && window->needsPaint;
  }
  if (due) {
    // The layer has no device contexts: wParam carries none.
    CallProcedure(hwnd, WM_ERASEBKGND, 0, 0);
    ValidateWindow(hwnd);
  }
}

LRESULT DefaultProcessing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindowNow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        CallProcedure(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & kKeyAltDown) != 0) {
        CallProcedure(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return EraseWithClassBrush(hwnd) ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return UserCall("DefWindowProcA", winlayer::trace::Args(hWnd, Msg, wParam, lParam),
                  [&]() -> LRESULT {
                    if (!IsLiveWindow(hWnd)) {
                      return LRESULT{0};
                    }
                    return DefaultProcessing(hWnd, Msg, wParam, lParam);
                  });
}
