/*
 * Holds the one state object of the user services and the lookups made on it. The functions ending
 * in Locked rely on the caller holding the mutex; IsLiveWindow takes it itself.
 */
#include "user_state.h"

#include "video/screen.h"

namespace winlayer::user {

UserState& State() {
  // Never destroyed: window procedures may still run during exit.
  static UserState* state = new UserState;
  return *state;
}

HWND DesktopHandle() { return reinterpret_cast<HWND>(std::uintptr_t{0x10010}); }

RECT DesktopRect() {
  video::Pixels screen = video::ScreenPixels();
  return RECT{0, 0, screen.width, screen.height};
}

Window* FindWindowLocked(UserState& state, HWND hwnd) REQUIRES(state.mutex) {
  auto found = state.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return found == state.windows.end() ? nullptr : &found->second;
}

RECT ScreenRectLocked(UserState& state, const Window& window) REQUIRES(state.mutex) {
  RECT rect = window.rect;
  // Each child's rect is relative to its parent, so the offsets add up: a child at 10,10 in a
  // child at 20,20 of a top-level window at 100,50 starts at 130,80.
  for (const Window* child = &window; child->isChild();) {
    const Window* parent = FindWindowLocked(state, child->parent);
    if (parent == nullptr) {
      break;
    }
    rect.left += parent->rect.left;
    rect.top += parent->rect.top;
    rect.right += parent->rect.left;
    rect.bottom += parent->rect.top;
    child = parent;
  }
  return rect;
}

bool IsLiveWindow(HWND hwnd) {
  if (hwnd == DesktopHandle()) {
    return true;
  }
  UserState& state = State();
  MutexLock lock(state.mutex);
  return FindWindowLocked(state, hwnd) != nullptr;
}

}  // namespace winlayer::user
