// The state of the user services: window classes, windows, the thread's
// message queue and activation. One mutex guards it; it is never held while
// a window procedure runs, since procedures call back into the services.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "runtime/locks.h"
#include "runtime/trace.h"

namespace winlayer::user {

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  HCURSOR cursor = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::string className;
  std::string title;
  WNDPROC procedure = nullptr;
  HBRUSH background = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The parent of a child window, the owner of a top-level one.
  HWND parent = nullptr;
  HINSTANCE instance = nullptr;
  // Relative to the parent's client area for a child, to the screen
  // otherwise. Windows here have no frame: the client area is the window.
  RECT rect{};
  bool visible = false;
  bool needsPaint = false;
  bool destroying = false;

  bool isChild() const { return (style & WS_CHILD) != 0; }
};

struct UserState {
  Mutex mutex;
  std::map<std::uintptr_t, Window> windows GUARDED_BY(mutex);
  std::vector<WindowClass> classes GUARDED_BY(mutex);
  std::deque<MSG> posted GUARDED_BY(mutex);
  bool quitPending GUARDED_BY(mutex) = false;
  int quitCode GUARDED_BY(mutex) = 0;
  HWND active GUARDED_BY(mutex) = nullptr;
  // The window to activate again when the device regains the focus.
  HWND activeBeforeFocusLoss GUARDED_BY(mutex) = nullptr;
  // Message boxes open: while one is, it has the activation, not the
  // windows the device regains the focus for.
  int openBoxes GUARDED_BY(mutex) = 0;
  // The top-level window the device was last told to show.
  HWND shownOnDevice GUARDED_BY(mutex) = nullptr;
  RECT shownRect GUARDED_BY(mutex){};
  // Whether Shift was down at the last key the device reported.
  bool shiftDown GUARDED_BY(mutex) = false;
  // Calls the program made into the user services (see UserCall); the
  // last PeekMessageA found nothing, and the count as it returned.
  std::atomic<std::uint64_t> calls{0};
  bool lastPeekEmpty GUARDED_BY(mutex) = false;
  std::uint64_t callsAtLastPeek GUARDED_BY(mutex) = 0;
  // Handles and atoms are never reused, so a stale one stays invalid.
  std::uintptr_t nextHandle GUARDED_BY(mutex) = 0x10020;
  ATOM nextAtom GUARDED_BY(mutex) = 0xC000;
};

UserState& State();

// The desktop window: not in the table, its rectangle is the screen.
HWND DesktopHandle();
RECT DesktopRect();

// With the state's mutex held.
Window* FindWindowLocked(UserState& state, HWND hwnd) REQUIRES(state.mutex);
// The window's client area (= window) in screen coordinates.
RECT ScreenRectLocked(UserState& state, const Window& window) REQUIRES(state.mutex);

// A handle that names a live window or the desktop.
bool IsLiveWindow(HWND hwnd);

// The boundary of the user services' functions: traced as any, and
// counted, so that PeekMessageA can tell whether the program did anything
// but poll the queue since its last empty-handed peek.
template <class Work>
auto UserCall(const char* name, std::string arguments, Work&& work) {
  ++State().calls;
  return trace::Traced(name, std::move(arguments), std::forward<Work>(work));
}

}  // namespace winlayer::user
