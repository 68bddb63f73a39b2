// Window classes and windows.
#include <cctype>
#include <optional>

#include "channel/channel.h"
#include "kernel/last_error.h"
#include "runtime/trace.h"
#include "user_state.h"
#include "window_geometry.h"
#include "window_ops.h"

using winlayer::kernel::SetLastErrorValue;
using winlayer::trace::Args;
using winlayer::trace::Hex;
using namespace winlayer::user;

namespace {

// Class and window names compare without regard to ASCII case, as on Windows.
bool SameName(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    // The casts are needed because std::tolower is undefined for negative char values other than
    // EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  // Equal only if both names ended together: "Play" against "Player" leaves the loop at i = 4 with
  // 'e' still to come, so they differ.
  return i == a.size() && b[i] == '\0';
}

// A class given by name or by the atom RegisterClassA returned.
const WindowClass* FindClassLocked(UserState& state, LPCSTR name) REQUIRES(state.mutex) {
  for (const WindowClass& windowClass : state.classes) {
    // The test has to come first: an atom such as 0xC000 arrives in the pointer itself, and
    // reading it as a string would access an invalid address.
    bool matches = IS_INTRESOURCE(name)
                       ? windowClass.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                       : SameName(windowClass.name, name);
    if (matches) {
      // Points into the vector, so it is good only while the lock is held and no class is added.
      return &windowClass;
    }
  }
  return nullptr;
}

std::string ClassArgument(const WNDCLASSA* windowClass) {
  // The trace text is built before RegisterClassA checks its argument, so NULL has to be handled
  // here.
  if (windowClass == nullptr) {
    return "NULL";
  }
  return "{style=" + winlayer::trace::FormatArg(Hex{windowClass->style}) + ", lpfnWndProc=" +
         winlayer::trace::FormatArg(reinterpret_cast<const void*>(windowClass->lpfnWndProc)) +
         ", cbClsExtra=" + winlayer::trace::FormatArg(windowClass->cbClsExtra) +
         ", cbWndExtra=" + winlayer::trace::FormatArg(windowClass->cbWndExtra) +
         ", hInstance=" + winlayer::trace::FormatArg(windowClass->hInstance) +
         ", hIcon=" + winlayer::trace::FormatArg(windowClass->hIcon) +
         ", hCursor=" + winlayer::trace::FormatArg(windowClass->hCursor) +
         ", hbrBackground=" + winlayer::trace::FormatArg(windowClass->hbrBackground) +
         ", lpszMenuName=" + winlayer::trace::FormatArg(windowClass->lpszMenuName) +
         ", lpszClassName=" + winlayer::trace::FormatArg(windowClass->lpszClassName) + "}";
}

// A window's rectangle from CreateWindowExA's arguments; CW_USEDEFAULT puts
// a top-level window at the screen's origin with the screen's size.
RECT InitialRect(int x, int y, int width, int height, bool child) {
  RECT screen = DesktopRect();
  // CW_USEDEFAULT in x decides for y as well, and in width for height: on a 1920 by 1080 screen, x
  // = CW_USEDEFAULT, y = 50 and a size of 640 by 480 give {0, 0, 640, 480}. A child with the
  // default width starts out empty.
  if (x == CW_USEDEFAULT) {
    x = 0;
    y = 0;
  }
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : screen.right;
    height = child ? 0 : screen.bottom;
  }
  // Negative sizes become 0, which keeps right and bottom from falling below left and top.
  // CW_USEDEFAULT is itself negative, so giving it for the height alone ends as height 0.
  width = width < 0 ? 0 : width;
  height = height < 0 ? 0 : height;
  return RECT{x, y, x + width, y + height};
}

// What AddWindowLocked needs for one window. The class pointer and the title are borrowed, so the
// struct is meant to be used up under the lock the class was found with.
struct NewWindow {
  const WindowClass* windowClass;
  LPCSTR title;
  DWORD style;
  DWORD exStyle;
  HWND parent;
  HINSTANCE instance;
  RECT rect;
};

HWND AddWindowLocked(UserState& state, const NewWindow& created) REQUIRES(state.mutex) {
  Window window;
  // The first window gets 0x10020 and the next 0x10022. Because handles grow with each window, the
  // table's order is also the order of creation, which the searches for the newest window rely on.
  window.handle = reinterpret_cast<HWND>(state.nextHandle);
  state.nextHandle += 2;
  window.className = created.windowClass->name;
  window.title = created.title == nullptr ? "" : created.title;
  window.procedure = created.windowClass->procedure;
  window.background = created.windowClass->background;
  // A window starts hidden whatever the caller asked for. SetVisible puts WS_VISIBLE back together
  // with the visible field, so the two agree and nothing is shown before the creation messages
  // have run.
  window.style = created.style & ~WS_VISIBLE;
  window.exStyle = created.exStyle;
  // The desktop as parent counts as no parent, since it is not in the table that parents are
  // looked up in.
  window.parent = created.parent == DesktopHandle() ? nullptr : created.parent;
  window.instance = created.instance;
  window.rect = created.rect;
  // Takes effect once the window is visible: TakePaintLocked passes over hidden ones.
  window.needsPaint = true;
  HWND handle = window.handle;
  state.windows.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(window));
  return handle;
}

// Why CreateWindowExA refuses, or nullopt.
std::optional<DWORD> CreationError(UserState& state, LPCSTR className, DWORD style, HWND parent)
    REQUIRES(state.mutex) {
  if (className == nullptr || FindClassLocked(state, className) == nullptr) {
    return ERROR_CANNOT_FIND_WND_CLASS;
  }
  if (parent != nullptr && parent != DesktopHandle() &&
      FindWindowLocked(state, parent) == nullptr) {
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  // A child's position is relative to its parent, so it needs one from the table. Without WS_CHILD
  // the parent is merely an owner and may be NULL.
  if ((style & WS_CHILD) != 0 && (parent == nullptr || parent == DesktopHandle())) {
    return ERROR_TLW_WITH_WSCHILD;
  }
  return std::nullopt;
}

// WM_NCCREATE and WM_CREATE; a procedure that refuses either has the
// window destroyed again.
bool RunCreationMessages(HWND hwnd, CREATESTRUCTA& create) {
  LPARAM lParam = reinterpret_cast<LPARAM>(&create);
  // Zero refuses here, whereas WM_CREATE refuses with -1. A window refused at this point has not
  // had WM_CREATE, so it gets WM_NCDESTROY but no WM_DESTROY.
  if (!CallProcedure(hwnd, WM_NCCREATE, 0, lParam)) {
    AbandonCreation(hwnd);
    return false;
  }
  // The procedure may have destroyed its own window during WM_NCCREATE and still returned nonzero;
  // the last line checks the same after WM_CREATE.
  if (!IsLiveWindow(hwnd)) {
    return false;
  }
  if (CallProcedure(hwnd, WM_CREATE, 0, lParam) == -1) {
    DestroyWindowNow(hwnd);
    return false;
  }
  return IsLiveWindow(hwnd);
}

// The window's client area on the screen for a call that writes to out;
// false, with the last error set, for a bad window or no out.
bool ClientAreaForCall(HWND hwnd, const void* out, RECT& area) {
  // The handle is checked first, so a call with both a bad handle and a NULL pointer reports the
  // handle.
  if (!ClientAreaOnScreen(hwnd, area)) {
    SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (out == nullptr) {
    SetLastErrorValue(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// IsLiveWindow accepts the desktop, which a program may not show, move or paint, so it is ruled
// out here.
bool IsProgramWindow(HWND hwnd) { return hwnd != DesktopHandle() && IsLiveWindow(hwnd); }

}  // namespace

namespace winlayer::user {

HWND FindTopLevelWindow(LPCSTR className, LPCSTR title) {
  UserState& state = State();
  MutexLock lock(state.mutex);
  const WindowClass* windowClass = nullptr;
  if (className != nullptr) {
    // Turns a name or an atom into its class once. Windows carry a copy of their class's
    // registered name, so the loop can compare names exactly, and a class that is not registered
    // ends the search at once.
    windowClass = FindClassLocked(state, className);
    if (windowClass == nullptr) {
      return nullptr;
    }
  }
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
    const Window& window = it->second;
    // Hidden windows are found too; only children and windows being destroyed are passed over.
    if (!window.isChild() && !window.destroying &&
        (windowClass == nullptr || window.className == windowClass->name) &&
        (title == nullptr || SameName(window.title, title))) {
      return window.handle;
    }
  }
  return nullptr;
}

}  // namespace winlayer::user

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  return UserCall("RegisterClassA", ClassArgument(lpWndClass), [&]() -> ATOM {
    // The order matters: the name is read only after NULL and atom values are ruled out. An atom
    // cannot name a new class.
    if (lpWndClass == nullptr || lpWndClass->lpfnWndProc == nullptr ||
        lpWndClass->lpszClassName == nullptr || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
        *lpWndClass->lpszClassName == '\0') {
      SetLastErrorValue(ERROR_INVALID_PARAMETER);
      return ATOM{0};
    }
    UserState& state = State();
    winlayer::MutexLock lock(state.mutex);
    // Names match without regard to case, so "PLAYER" is refused once "Player" is registered.
    if (FindClassLocked(state, lpWndClass->lpszClassName) != nullptr) {
      SetLastErrorValue(ERROR_CLASS_ALREADY_EXISTS);
      return ATOM{0};
    }
    WindowClass windowClass;
    windowClass.name = lpWndClass->lpszClassName;
    windowClass.atom = state.nextAtom++;
    windowClass.style = lpWndClass->style;
    windowClass.procedure = lpWndClass->lpfnWndProc;
    windowClass.instance = lpWndClass->hInstance;
    windowClass.background = lpWndClass->hbrBackground;
    windowClass.cursor = lpWndClass->hCursor;
    state.classes.push_back(windowClass);
    return windowClass.atom;
  });
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
  return UserCall(
      "CreateWindowExA",
      Args(Hex{dwExStyle}, lpClassName, lpWindowName, Hex{dwStyle}, X, Y, nWidth, nHeight,
           hWndParent, hMenu, hInstance, lpParam),
      [&]() -> HWND {
        HWND hwnd = nullptr;
        {
          // One lock covers both the check and the insertion, so the class and parent that passed
          // are still there when the window is added. It ends before the creation messages, whose
          // procedure may call back into these services.
          UserState& state = State();
          winlayer::MutexLock lock(state.mutex);
          if (std::optional<DWORD> error = CreationError(state, lpClassName, dwStyle, hWndParent)) {
            SetLastErrorValue(*error);
            return HWND{nullptr};
          }
          bool child = (dwStyle & WS_CHILD) != 0;
          hwnd = AddWindowLocked(
              state, {FindClassLocked(state, lpClassName), lpWindowName, dwStyle, dwExStyle,
                      hWndParent, hInstance, InitialRect(X, Y, nWidth, nHeight, child)});
        }
        // Carries the caller's arguments as given: CW_USEDEFAULT is not replaced by the values
        // InitialRect worked out, and WS_VISIBLE is still in the style although the window is
        // hidden so far.
        CREATESTRUCTA create{lpParam,
                             hInstance,
                             hMenu,
                             hWndParent,
                             nHeight,
                             nWidth,
                             Y,
                             X,
                             static_cast<LONG>(dwStyle),
                             lpWindowName,
                             lpClassName,
                             dwExStyle};
        if (!RunCreationMessages(hwnd, create)) {
          return HWND{nullptr};
        }
        // Done only once the procedure has accepted the window, so a refused one starts neither; a
        // child does not start them either.
        if ((dwStyle & WS_CHILD) == 0) {
          winlayer::channel::Listen();
          WatchCloseSignals();
        }
        // Showing comes last, so WM_SHOWWINDOW and WM_ACTIVATE reach the procedure after
        // WM_CREATE. SetVisible ignores the activation for a child.
        if ((dwStyle & WS_VISIBLE) != 0) {
          SetVisible(hwnd, true, true);
        }
        return hwnd;
      });
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  return UserCall("DestroyWindow", Args(hWnd), [&]() -> BOOL {
    // Handled apart to give its own error: DestroyWindowNow would not find the desktop and the
    // call would report an invalid handle.
    if (hWnd == DesktopHandle()) {
      SetLastErrorValue(ERROR_ACCESS_DENIED);
      return BOOL{FALSE};
    }
    if (!DestroyWindowNow(hWnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return BOOL{FALSE};
    }
    return BOOL{TRUE};
  });
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  return UserCall("ShowWindow", Args(hWnd, nCmdShow), [&]() -> BOOL {
    if (!IsProgramWindow(hWnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return BOOL{FALSE};
    }
    // Every code but SW_HIDE shows the window.
    bool visible = nCmdShow != SW_HIDE;
    // The layer has no minimised or maximised states: those show the window as
    // it is; the codes that say so do not activate it.
    bool activate = nCmdShow != SW_SHOWNOACTIVATE && nCmdShow != SW_SHOWNA &&
                    nCmdShow != SW_SHOWMINNOACTIVE && nCmdShow != SW_MINIMIZE &&
                    nCmdShow != SW_FORCEMINIMIZE;
    // The result is the earlier visibility, not success: showing a hidden window returns FALSE
    // without setting an error here.
    return BOOL{SetVisible(hWnd, visible, activate) ? TRUE : FALSE};
  });
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  return UserCall("UpdateWindow", Args(hWnd), [&]() -> BOOL {
    if (!IsProgramWindow(hWnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return BOOL{FALSE};
    }
    bool needsPaint = false;
    {
      UserState& state = State();
      winlayer::MutexLock lock(state.mutex);
      const Window* window = FindWindowLocked(state, hWnd);
      needsPaint = window->visible && window->needsPaint;
    }
    // WM_PAINT goes straight to the procedure, past the queue and the messages waiting in it. The
    // needsPaint mark is not cleared here; ValidateWindow does that.
    if (needsPaint) {
      CallProcedure(hWnd, WM_PAINT, 0, 0);
    }
    return BOOL{TRUE};
  });
}

BOOL WINAPI IsWindow(HWND hWnd) {
  return UserCall("IsWindow", Args(hWnd),
                  [&]() -> BOOL { return BOOL{IsLiveWindow(hWnd) ? TRUE : FALSE}; });
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  return UserCall("GetClientRect", Args(hWnd, static_cast<const void*>(lpRect)), [&]() -> BOOL {
    RECT area;
    // Only the size is kept of the screen area: a window from 100,50 to 740,530 gives {0, 0, 640,
    // 480}.
    if (!ClientAreaForCall(hWnd, lpRect, area)) {
      return BOOL{FALSE};
    }
    *lpRect = RECT{0, 0, area.right - area.left, area.bottom - area.top};
    return BOOL{TRUE};
  });
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  return UserCall("ClientToScreen", Args(hWnd, static_cast<const POINT*>(lpPoint)), [&]() -> BOOL {
    RECT area;
    if (!ClientAreaForCall(hWnd, lpPoint, area)) {
      return BOOL{FALSE};
    }
    // The point is changed in place: 5,5 in a window whose area starts at 100,50 becomes 105,55.
    lpPoint->x += area.left;
    lpPoint->y += area.top;
    return BOOL{TRUE};
  });
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return UserCall("MoveWindow", Args(hWnd, X, Y, nWidth, nHeight, bRepaint), [&]() -> BOOL {
    if (!IsProgramWindow(hWnd)) {
      SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
      return BOOL{FALSE};
    }
    // Clamped before use, so the stored rectangle and the size sent with WM_SIZE agree.
    nWidth = nWidth < 0 ? 0 : nWidth;
    nHeight = nHeight < 0 ? 0 : nHeight;
    {
      UserState& state = State();
      winlayer::MutexLock lock(state.mutex);
      Window* window = FindWindowLocked(state, hWnd);
      window->rect = RECT{X, Y, X + nWidth, Y + nHeight};
      // A bRepaint of FALSE asks for no new painting but leaves a pending one due.
      window->needsPaint = window->needsPaint || bRepaint;
    }
    RefreshDeviceWindow();
    // Both messages are sent even if position or size stayed the same. MAKELONG keeps the low 16
    // bits of each value, the first in the low word: 640 by 480 is sent as 0x01E00280.
    CallProcedure(hWnd, WM_MOVE, 0, MAKELONG(X, Y));
    CallProcedure(hWnd, WM_SIZE, SIZE_RESTORED, MAKELONG(nWidth, nHeight));
    return BOOL{TRUE};
  });
}

HWND WINAPI GetDesktopWindow(void) {
  return UserCall("GetDesktopWindow", Args(), [&]() -> HWND { return DesktopHandle(); });
}

HWND WINAPI GetActiveWindow(void) {
  return UserCall("GetActiveWindow", Args(), [&]() -> HWND { return ActiveWindowNow(); });
}

// A window of this process first, then one of another process of the user.
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  return UserCall("FindWindowA", Args(lpClassName, lpWindowName), [&]() -> HWND {
    if (HWND found = FindTopLevelWindow(lpClassName, lpWindowName)) {
      return found;
    }
    // Matters only when nothing is found: a window found in another process is returned even if
    // some process stayed silent.
    bool unanswered = false;
    HWND found = winlayer::channel::FindRemoteWindow(lpClassName, lpWindowName, unanswered);
    // None found, where a process that did not answer may have had one.
    if (found == nullptr && unanswered) {
      SetLastErrorValue(ERROR_TIMEOUT);
    }
    return found;
  });
}
