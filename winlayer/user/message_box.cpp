// MessageBoxA: the device shows the box; meanwhile a modal loop dispatches
// the thread's messages, as Windows' own does.
#include "kernel/last_error.h"
#include "runtime/trace.h"
#include "user_state.h"
#include "video/device.h"
#include "window_ops.h"

using winlayer::kernel::SetLastErrorValue;
using namespace winlayer::user;

namespace {

// How long the modal loop waits for input or the answer between rounds.
constexpr int kModalWaitMs = 10;
// Messages dispatched per round: a procedure that keeps a message due (a
// WM_PAINT it never validates) must not keep the box from closing.
constexpr int kMessagesPerRound = 64;
// Boxes open at once: each box's loop dispatches the messages that come
// meanwhile, and a message that opens a box would otherwise nest one in the
// other for as long as such messages come (each box a process of its own
// with the SDL device). A box beyond these fails at once.
constexpr int kMaxOpenBoxes = 4;

// Dispatches the messages that are due; false once WM_QUIT has been met,
// which is left pending for the program's own loop.
bool DispatchDueMessages() {
  MSG message;
  for (int i = 0; i < kMessagesPerRound && TakeMessage(message, nullptr, 0, 0, true); ++i) {
    if (message.message == WM_QUIT) {
      UserState& state = State();
      winlayer::MutexLock lock(state.mutex);
      state.quitPending = true;
      state.quitCode = static_cast<int>(message.wParam);
      return false;
    }
    if (message.hwnd != nullptr) {
      CallProcedure(message.hwnd, message.message, message.wParam, message.lParam);
    }
  }
  return true;
}

// Counts a box opened, unless kMaxOpenBoxes are; false then.
bool CountOpenBox(int change) {
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  if (change > 0 && state.openBoxes >= kMaxOpenBoxes) {
    return false;
  }
  state.openBoxes += change;
  return true;
}

int RunMessageBox(const winlayer::video::MessageBoxRequest& request) {
  if (!CountOpenBox(1)) {
    SetLastErrorValue(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  winlayer::video::Device& device = winlayer::video::CurrentDevice();
  // The box takes the activation from whichever window had it.
  HWND deactivated = DeactivateActiveWindow();
  device.openMessageBox(request);
  int answer = 0;
  for (;;) {
    if (!DispatchDueMessages()) {
      device.closeMessageBox();
      // Closed without a button: the escape button's answer.
      answer = winlayer::video::ButtonsOf(request.type).escape;
      break;
    }
    if (device.messageBoxAnswer(answer)) {
      break;
    }
    device.waitForEvent(kModalWaitMs);
  }
  CountOpenBox(-1);
  if (answer == 0) {
    // The device could not show the box (it said why).
    SetLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (deactivated != nullptr && IsLiveWindow(deactivated)) {
    ActivateWindow(deactivated);
  }
  return answer;
}

}  // namespace

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return UserCall("MessageBoxA",
                  winlayer::trace::Args(hWnd, lpText, lpCaption, winlayer::trace::Hex{uType}),
                  [&]() -> int {
                    if (hWnd != nullptr && !IsLiveWindow(hWnd)) {
                      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
                      return 0;
                    }
                    if ((uType & MB_TYPEMASK) > MB_RETRYCANCEL) {
                      SetLastErrorValue(ERROR_INVALID_MSGBOX_STYLE);
                      return 0;
                    }
                    // Without a caption Windows calls the box "Error".
                    return RunMessageBox({lpText == nullptr ? "" : lpText,
                                          lpCaption == nullptr ? "Error" : lpCaption, uType});
                  });
}
