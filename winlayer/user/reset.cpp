/*
 * Puts the user services back to empty under one lock but leaves nextHandle and nextAtom running,
 * so handles and atoms given out before the reset stay invalid.
 */
#include "user_state.h"
#include "winlayer/user.h"

namespace winlayer {

void ResetUserServices() {
  user::UserState& state = user::State();
  MutexLock lock(state.mutex);
  state.windows.clear();
  state.classes.clear();
  state.posted.clear();
  state.quitPending = false;
  state.quitCode = 0;
  state.active = nullptr;
  state.activeBeforeFocusLoss = nullptr;
  state.openBoxes = 0;
  state.shownOnDevice = nullptr;
  state.shownRect = RECT{};
  state.shiftDown = false;
  state.lastPeekEmpty = false;
  state.callsAtLastPeek = 0;
  state.calls = 0;
}

}  // namespace winlayer
