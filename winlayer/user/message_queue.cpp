// The thread's message queue and the device's input turned into messages.
#include <chrono>

#include "channel/channel.h"
#include "kernel/last_error.h"
#include "runtime/trace.h"
#include "user_state.h"
#include "video/device.h"
#include "window_ops.h"

using winlayer::kernel::SetLastErrorValue;
using winlayer::trace::Args;
using winlayer::trace::Traced;
using namespace winlayer::user;

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(~std::uintptr_t{0});

// Key message lParam bits: repeat count 1, Alt held, key was down, released.
constexpr LPARAM kKeyRepeatOnce = 1;
constexpr LPARAM kKeyAltDown = LPARAM{1} << 29;
constexpr LPARAM kKeyWasDown = LPARAM{1} << 30;
constexpr LPARAM kKeyReleased = static_cast<LPARAM>(std::uint32_t{1} << 31);

// GetMessageA waits until there is input: whatever puts a message in the
// queue from elsewhere wakes the device's wait (PostToQueue), and the
// device's own input ends it. An idle PeekMessageA (see IdlePeek) stands in
// for a program polling the queue and may be waiting for time as well, not
// only for messages, which nothing would wake it for: it waits a second at
// most, which is how late such a program may see that time.
constexpr int kIdleWaitMs = 1000;

DWORD MessageTime() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (first <= message && message <= last);
}

bool MatchesWindow(HWND messageWindow, HWND filter) {
  if (filter == nullptr) {
    return true;
  }
  return filter == kThreadMessagesOnly ? messageWindow == nullptr : messageWindow == filter;
}

// Where input goes: the active window, or for a close request with none
// active, the window the device shows.
HWND InputTarget(bool closeRequest) {
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  if (state.active != nullptr || !closeRequest) {
    return state.active;
  }
  return state.shownOnDevice;
}

HWND WindowToActivateOnFocus() {
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  if (state.active != nullptr || state.openBoxes > 0) {
    return nullptr;
  }
  return state.activeBeforeFocusLoss != nullptr ? state.activeBeforeFocusLoss : state.shownOnDevice;
}

void LoseFocus() {
  HWND previous = DeactivateActiveWindow();
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  if (previous != nullptr && FindWindowLocked(state, previous) != nullptr) {
    state.activeBeforeFocusLoss = previous;
  }
}

void PostKey(const winlayer::video::Event& event) {
  {
    UserState& state = State();
    winlayer::MutexLock lock(state.mutex);
    state.shiftDown = event.shiftDown;
  }
  HWND target = InputTarget(false);
  if (target == nullptr) {
    return;
  }
  bool up = event.kind == winlayer::video::Event::Kind::KeyUp;
  UINT message = event.altDown ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
  LPARAM lParam =
      kKeyRepeatOnce | (event.altDown ? kKeyAltDown : 0) | (up ? kKeyWasDown | kKeyReleased : 0);
  PostToQueue(target, message, event.virtualKey, lParam);
}

void HandleEvent(const winlayer::video::Event& event) {
  using Kind = winlayer::video::Event::Kind;
  switch (event.kind) {
    case Kind::FocusGained:
      if (HWND target = WindowToActivateOnFocus()) {
        ActivateWindow(target);
      }
      break;
    case Kind::FocusLost:
      LoseFocus();
      break;
    case Kind::CloseRequested:
      if (HWND target = InputTarget(true)) {
        PostToQueue(target, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      break;
    case Kind::KeyDown:
    case Kind::KeyUp:
      PostKey(event);
      break;
  }
}

bool TakePostedLocked(UserState& state, MSG& message, HWND filter, UINT first, UINT last,
                      bool remove) REQUIRES(state.mutex) {
  for (auto it = state.posted.begin(); it != state.posted.end(); ++it) {
    if (MatchesWindow(it->hwnd, filter) && InRange(it->message, first, last)) {
      message = *it;
      if (remove) {
        state.posted.erase(it);
      }
      return true;
    }
  }
  return false;
}

// WM_QUIT ignores the message range, but as a thread message it passes a
// window filter only when the filter admits thread messages.
bool TakeQuitLocked(UserState& state, MSG& message, HWND filter, bool remove)
    REQUIRES(state.mutex) {
  if (!state.quitPending || (filter != nullptr && filter != kThreadMessagesOnly)) {
    return false;
  }
  message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(state.quitCode), 0, MessageTime(), {0, 0}};
  if (remove) {
    state.quitPending = false;
  }
  return true;
}

// WM_PAINT stays due until the window is validated, whatever PM_REMOVE says.
bool TakePaintLocked(UserState& state, MSG& message, HWND filter, UINT first, UINT last)
    REQUIRES(state.mutex) {
  if (!InRange(WM_PAINT, first, last) || filter == kThreadMessagesOnly) {
    return false;
  }
  for (const auto& [key, window] : state.windows) {
    if (window.visible && window.needsPaint && !window.destroying &&
        MatchesWindow(window.handle, filter)) {
      message = MSG{window.handle, WM_PAINT, 0, 0, MessageTime(), {0, 0}};
      return true;
    }
  }
  return false;
}

// A window filter must name one of the program's windows, or be NULL or -1.
bool ValidFilter(HWND filter) {
  return filter == nullptr || filter == kThreadMessagesOnly ||
         (filter != DesktopHandle() && IsLiveWindow(filter));
}

// Whether this empty-handed PeekMessageA follows another with no call into
// the user services in between: the program is only polling (a paused
// player), so the peek may wait a little for input. A playing movie places
// its frame on the window after every empty peek and is never held up.
bool IdlePeek() {
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  return state.lastPeekEmpty && state.callsAtLastPeek == state.calls;
}

// Calls made from within the peek (window procedures run for the device's
// input) are the peek's own.
void RememberPeek(bool empty) {
  UserState& state = State();
  winlayer::MutexLock lock(state.mutex);
  state.lastPeekEmpty = empty;
  state.callsAtLastPeek = state.calls;
}

// The character a key gives, for the keys whose character does not depend
// on the keyboard layout; 0 for the others.
WPARAM CharacterOf(WPARAM virtualKey, bool shift) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    return shift ? virtualKey : virtualKey - 'A' + 'a';
  }
  if ((virtualKey >= '0' && virtualKey <= '9') || virtualKey == VK_SPACE ||
      virtualKey == VK_RETURN || virtualKey == VK_ESCAPE || virtualKey == VK_TAB ||
      virtualKey == VK_BACK) {
    return virtualKey;
  }
  return 0;
}

// The message a program hands in, as the trace shows it.
std::string MessageArgument(const MSG* message) {
  if (message == nullptr) {
    return "NULL";
  }
  return "{" + Args(message->hwnd, message->message, message->wParam, message->lParam) + "}";
}

// Only plain numbers cross: a pointer would mean nothing over there.
BOOL PostToOtherProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  using winlayer::channel::PostResult;
  switch (winlayer::channel::PostRemoteMessage(hwnd, message, wParam, lParam)) {
    case PostResult::Posted:
      return TRUE;
    case PostResult::NotCrossable:
      SetLastErrorValue(ERROR_MESSAGE_SYNC_ONLY);
      return FALSE;
    case PostResult::QueueFull:
      SetLastErrorValue(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    case PostResult::Unanswered:
      SetLastErrorValue(ERROR_TIMEOUT);
      return FALSE;
    case PostResult::NoWindow:
      break;
  }
  SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

}  // namespace

namespace winlayer::user {

namespace {

DWORD Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool bounded) {
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    if (hwnd != nullptr && FindWindowLocked(state, hwnd) == nullptr) {
      return ERROR_INVALID_WINDOW_HANDLE;
    }
    if (bounded && state.posted.size() >= kPostedLimit) {
      return ERROR_NOT_ENOUGH_QUOTA;
    }
    state.posted.push_back(MSG{hwnd, message, wParam, lParam, MessageTime(), {0, 0}});
  }
  // The queue's thread may be waiting for input.
  video::WakeDevice();
  return ERROR_SUCCESS;
}

}  // namespace

bool PostToQueue(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(hwnd, message, wParam, lParam, false) == ERROR_SUCCESS;
}

DWORD PostFromProgram(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(hwnd, message, wParam, lParam, true);
}

void PumpDeviceEvents() {
  video::Device& device = video::CurrentDevice();
  video::Event event{};
  while (device.pollEvent(event)) {
    HandleEvent(event);
  }
  if (int signal = TakeCloseSignal()) {
    if (HWND target = InputTarget(true)) {
      PostToQueue(target, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      EndBySignal(signal);
    }
  }
}

bool TakeMessage(MSG& message, HWND filter, UINT first, UINT last, bool remove) {
  PumpDeviceEvents();
  UserState& state = State();
  MutexLock lock(state.mutex);
  return TakePostedLocked(state, message, filter, first, last, remove) ||
         TakeQuitLocked(state, message, filter, remove) ||
         TakePaintLocked(state, message, filter, first, last);
}

}  // namespace winlayer::user

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return UserCall("PostMessageA", Args(hWnd, Msg, wParam, lParam), [&]() -> BOOL {
    // The desktop's queue belongs to no thread of the program.
    if (hWnd == DesktopHandle()) {
      return BOOL{TRUE};
    }
    if (winlayer::channel::IsRemoteHandle(hWnd)) {
      return PostToOtherProcess(hWnd, Msg, wParam, lParam);
    }
    if (DWORD error = PostFromProgram(hWnd, Msg, wParam, lParam); error != ERROR_SUCCESS) {
      SetLastErrorValue(error);
      return BOOL{FALSE};
    }
    return BOOL{TRUE};
  });
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return UserCall("SendMessageA", Args(hWnd, Msg, wParam, lParam), [&]() -> LRESULT {
    if (!IsLiveWindow(hWnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return LRESULT{0};
    }
    return CallProcedure(hWnd, Msg, wParam, lParam);
  });
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
  // Not a UserCall: a peek is not counted as something the program did.
  return Traced("PeekMessageA", Args(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg),
                [&]() -> BOOL {
                  if (lpMsg == nullptr || !ValidFilter(hWnd)) {
                    SetLastErrorValue(lpMsg == nullptr ? ERROR_INVALID_PARAMETER
                                                       : ERROR_INVALID_WINDOW_HANDLE);
                    return BOOL{FALSE};
                  }
                  bool remove = (wRemoveMsg & PM_REMOVE) != 0;
                  bool found = TakeMessage(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove);
                  if (!found && IdlePeek()) {
                    winlayer::video::CurrentDevice().waitForEvent(kIdleWaitMs);
                    found = TakeMessage(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove);
                  }
                  RememberPeek(!found);
                  return BOOL{found ? TRUE : FALSE};
                });
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return UserCall("GetMessageA", Args(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax), [&]() -> BOOL {
    if (lpMsg == nullptr || !ValidFilter(hWnd)) {
      SetLastErrorValue(lpMsg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return BOOL{-1};
    }
    while (!TakeMessage(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      winlayer::video::CurrentDevice().waitForEvent(winlayer::video::kWaitForever);
    }
    return BOOL{lpMsg->message == WM_QUIT ? FALSE : TRUE};
  });
}

// Key messages count as translated whether or not they give a character,
// as on Windows.
BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  return UserCall("TranslateMessage", MessageArgument(lpMsg), [&]() -> BOOL {
    if (lpMsg == nullptr) {
      return BOOL{FALSE};
    }
    UINT message = lpMsg->message;
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN &&
        message != WM_SYSKEYUP) {
      return BOOL{FALSE};
    }
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
      bool shift = false;
      {
        UserState& state = State();
        winlayer::MutexLock lock(state.mutex);
        shift = state.shiftDown;
      }
      if (WPARAM character = CharacterOf(lpMsg->wParam, shift)) {
        PostToQueue(lpMsg->hwnd, message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character,
                    lpMsg->lParam);
      }
    }
    return BOOL{TRUE};
  });
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  return UserCall("DispatchMessageA", MessageArgument(lpMsg), [&]() -> LRESULT {
    // A thread message has no procedure to go to.
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr) {
      return LRESULT{0};
    }
    if (!IsLiveWindow(lpMsg->hwnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return LRESULT{0};
    }
    return CallProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  });
}

void WINAPI PostQuitMessage(int nExitCode) {
  UserCall("PostQuitMessage", Args(nExitCode), [&] {
    UserState& state = State();
    winlayer::MutexLock lock(state.mutex);
    state.quitPending = true;
    state.quitCode = nExitCode;
  });
}
