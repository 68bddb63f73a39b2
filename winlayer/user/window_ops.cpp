/*
 * Carries out the showing, activating and destroying of windows. State is read or changed under
 * the mutex, and window procedures run only after it is released. Since a procedure may call back
 * and destroy the very window at hand, no pointer into the table is kept across such a call; the
 * handle is looked up again. RefreshDeviceWindow then tells the video device which window ended up
 * on top.
 */
#include "window_ops.h"

#include <vector>

#include "runtime/lifecycle.h"
#include "user_state.h"
#include "video/device.h"

namespace winlayer::user {
namespace {

bool CanBeActive(const Window& window) { return !window.isChild() && window.visible; }

// The newest visible top-level window: the one on top.
const Window* TopWindowLocked(UserState& state) REQUIRES(state.mutex) {
  // Handles only grow, so the map's key order is the order of creation and walking it backwards
  // meets the newest window first.
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
    if (CanBeActive(it->second) && !it->second.destroying) {
      return &it->second;
    }
  }
  return nullptr;
}

// Collects handles, not pointers, because destroying one dependent can erase others from the
// table. The parent field also holds the owner of a top-level window, so owned windows are
// included.
std::vector<HWND> DependentsLocked(UserState& state, HWND hwnd) REQUIRES(state.mutex) {
  std::vector<HWND> dependents;
  for (const auto& [key, window] : state.windows) {
    if (window.parent == hwnd && !window.destroying) {
      dependents.push_back(window.handle);
    }
  }
  return dependents;
}

void ForgetWindow(HWND hwnd) {
  UserState& state = State();
  MutexLock lock(state.mutex);
  state.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
  // Messages still queued for the window go with it, so none is taken later for a dead handle.
  std::erase_if(state.posted, [hwnd](const MSG& message) { return message.hwnd == hwnd; });
  if (state.active == hwnd) {
    state.active = nullptr;
  }
  if (state.activeBeforeFocusLoss == hwnd) {
    state.activeBeforeFocusLoss = nullptr;
  }
}

}  // namespace

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    if (const Window* window = FindWindowLocked(state, hwnd)) {
      procedure = window->procedure;
    }
  }
  return procedure == nullptr ? 0 : procedure(hwnd, message, wParam, lParam);
}

void ActivateWindow(HWND hwnd) {
  HWND previous = nullptr;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    const Window* window = FindWindowLocked(state, hwnd);
    // A window that is already active returns here, so it gets no second WM_ACTIVATE.
    if (window == nullptr || !CanBeActive(*window) || state.active == hwnd) {
      return;
    }
    previous = state.active;
    // Set before the messages go out, so a procedure that asks for the active window during
    // WM_ACTIVATE already sees the new one.
    state.active = hwnd;
    state.activeBeforeFocusLoss = nullptr;
  }
  if (previous != nullptr) {
    CallProcedure(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  }
  CallProcedure(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
}

HWND ActiveWindowNow() {
  UserState& state = State();
  MutexLock lock(state.mutex);
  return state.active;
}

HWND DeactivateActiveWindow() {
  HWND previous = nullptr;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    previous = state.active;
    state.active = nullptr;
  }
  if (previous != nullptr) {
    CallProcedure(previous, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  return previous;
}

bool SetVisible(HWND hwnd, bool visible, bool activate) {
  bool wasVisible = false;
  bool topLevel = false;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr) {
      return false;
    }
    wasVisible = window->visible;
    topLevel = !window->isChild();
  }
  if (wasVisible != visible) {
    CallProcedure(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    UserState& state = State();
    MutexLock lock(state.mutex);
    // Looked up again because the procedure may have destroyed the window during WM_SHOWWINDOW.
    if (Window* window = FindWindowLocked(state, hwnd)) {
      window->visible = visible;
      window->style = visible ? (window->style | WS_VISIBLE) : (window->style & ~WS_VISIBLE);
      // Whatever was under a newly shown window is not its picture.
      window->needsPaint = window->needsPaint || visible;
    }
  }
  RefreshDeviceWindow();
  // Reached even when the visibility did not change, so showing a visible top-level window still
  // activates it.
  if (visible && activate && topLevel) {
    ActivateWindow(hwnd);
  } else if (!visible && ActiveWindowNow() == hwnd) {
    DeactivateActiveWindow();
  }
  return wasVisible;
}

bool DestroyWindowNow(HWND hwnd) {
  bool wasActive = false;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr) {
      return false;
    }
    // A procedure that destroys its window again from within WM_DESTROY ends here with success,
    // without a second round of messages.
    if (window->destroying) {
      return true;
    }
    // The entry stays in the table until ForgetWindow, so the procedure can still be reached for
    // WM_DESTROY and WM_NCDESTROY, while the flag keeps the window from being shown, painted or
    // collected as a dependent.
    window->destroying = true;
    window->visible = false;
    wasActive = state.active == hwnd;
    if (wasActive) {
      state.active = nullptr;
    }
  }
  RefreshDeviceWindow();
  CallProcedure(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> dependents;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    // Collected after WM_DESTROY, so windows the procedure destroyed itself are left out and those
    // it created are included.
    dependents = DependentsLocked(state, hwnd);
  }
  for (HWND dependent : dependents) {
    DestroyWindowNow(dependent);
  }
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
  ForgetWindow(hwnd);
  return true;
}

void AbandonCreation(HWND hwnd) {
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
  ForgetWindow(hwnd);
}

void RefreshDeviceWindow() {
  HWND shown = nullptr;
  RECT rect{};
  // Copied out of the table, as the device is called after the lock is released.
  std::string title;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    const Window* top = TopWindowLocked(state);
    if (top != nullptr) {
      shown = top->handle;
      rect = ScreenRectLocked(state, *top);
      title = top->title;
    }
    bool same = shown == state.shownOnDevice &&
                (shown == nullptr ||
                 (rect.left == state.shownRect.left && rect.top == state.shownRect.top &&
                  rect.right == state.shownRect.right && rect.bottom == state.shownRect.bottom));
    if (same) {
      return;
    }
    state.shownOnDevice = shown;
    state.shownRect = rect;
  }
  if (shown != nullptr) {
    lifecycle::WindowShowing();
    video::CurrentDevice().windowShown(rect, title.c_str());
  } else {
    video::CurrentDevice().windowHidden();
  }
}

void ValidateWindow(HWND hwnd) {
  UserState& state = State();
  MutexLock lock(state.mutex);
  if (Window* window = FindWindowLocked(state, hwnd)) {
    window->needsPaint = false;
  }
}

}  // namespace winlayer::user
