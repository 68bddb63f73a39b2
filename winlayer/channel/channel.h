// Windows of other processes: this user's processes on the layer each keep
// an endpoint (a Unix-domain socket) in a directory private to the user, so
// that they find each other's top-level windows and post to them, as every
// program can on Windows. A handle of another process's window carries that
// process's id in its upper 32 bits.
#pragma once

#include <windows.h>

namespace winlayer::channel {

// What the endpoint does with the other processes' requests, on its own
// thread: find one of this process's top-level windows as FindWindowA
// names it, and post a message to a window's queue (false where there is
// no such window). The user services give both; the layer's root
// (layer.cpp) wires them here.
struct Inbound {
  HWND (*findTopLevelWindow)(LPCSTR className, LPCSTR title);
  bool (*postToQueue)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};
const Inbound& TheInbound();

// This process's windows become reachable from the others: starts its
// endpoint, once, in the current directory (again if that has changed).
void Listen();
// Stops the endpoint, if it runs: the process is ending.
void StopServing();

// The newest top-level window of another process that matches, as
// FindWindowA names it (a NULL name matches any); NULL when none does.
HWND FindRemoteWindow(LPCSTR className, LPCSTR title);

// Whether the handle names a window of another process.
bool IsRemoteHandle(HWND hwnd);

enum class PostResult { Posted, NoWindow, NotCrossable };
PostResult PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace winlayer::channel
