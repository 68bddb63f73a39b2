// Windows of other processes: this user's processes on the layer each keep
// an endpoint (a Unix-domain socket) in a directory private to the user, so
// that they find each other's top-level windows and post to them, as every
// program can on Windows. A handle of another process's window carries that
// process's id and the tag of its life in its upper bits (see protocol.h).
#pragma once

#include <windows.h>

namespace winlayer::channel {

// What the endpoint does with the other processes' requests, on its own
// thread: find one of this process's top-level windows as FindWindowA
// names it, and post a message to a window's queue as PostMessageA would
// (ERROR_SUCCESS, or the Windows error it fails with). The user services
// give both; the layer's root (layer.cpp) wires them here.
struct Inbound {
  HWND (*findTopLevelWindow)(LPCSTR className, LPCSTR title);
  DWORD (*postToQueue)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};
const Inbound& TheInbound();

// This process's windows become reachable from the others: starts its
// endpoint, once, in the current directory (again if that has changed).
void Listen();
// Stops the endpoint, if it runs: the process is ending.
void StopServing();

// The newest top-level window of another process that matches, as
// FindWindowA names it (a NULL name matches any); NULL when none does, and
// then unanswered tells whether an endpoint did not answer in time (a
// process stopped, or too busy), which may have had one.
HWND FindRemoteWindow(LPCSTR className, LPCSTR title, bool& unanswered);

// Whether the handle names a window of another process.
bool IsRemoteHandle(HWND hwnd);

// Unanswered: the window's endpoint did not answer in time, and the
// message may not have been posted; QueueFull: its queue holds as many
// posted messages as it may.
enum class PostResult { Posted, NoWindow, NotCrossable, QueueFull, Unanswered };
PostResult PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace winlayer::channel
