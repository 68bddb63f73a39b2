/*
 * Answers for the desktop before the table lookup, as the desktop has no entry there; area stays
 * untouched when the result is false.
 */
#include "window_geometry.h"

#include "user_state.h"

namespace winlayer::user {

bool ClientAreaOnScreen(HWND hwnd, RECT& area) {
  if (hwnd == DesktopHandle()) {
    area = DesktopRect();
    return true;
  }
  UserState& state = State();
  MutexLock lock(state.mutex);
  const Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr) {
    return false;
  }
  area = ScreenRectLocked(state, *window);
  return true;
}

}  // namespace winlayer::user
