// Operations the user services share. None of them is traced: they are what
// the traced entry points, DefWindowProcA and the modal loop do.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace winlayer::user {

// Calls the window's procedure, as SendMessageA does; 0 for a dead window.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Makes hwnd the active window: the previous one gets WM_ACTIVATE with
// WA_INACTIVE, then hwnd gets it with WA_ACTIVE.
void ActivateWindow(HWND hwnd);
HWND ActiveWindowNow();
// Leaves no window active; the one that was (returned) gets WA_INACTIVE.
HWND DeactivateActiveWindow();

// Shows (with activation for top-level windows, unless activate is false)
// or hides a window; returns whether it was visible before.
bool SetVisible(HWND hwnd, bool visible, bool activate);

// Sends WM_DESTROY and WM_NCDESTROY, children and owned windows included,
// and forgets the window; false for a handle that names none.
bool DestroyWindowNow(HWND hwnd);

// Forgets a window whose WM_NCCREATE failed, after sending it WM_NCDESTROY.
void AbandonCreation(HWND hwnd);

// Tells the video device which top-level window to show, if that changed.
void RefreshDeviceWindow();

// Fills the window's area of the screen with its class brush and shows it;
// false when the class has no brush that paints.
bool EraseWithClassBrush(HWND hwnd);
// Marks the window painted.
void ValidateWindow(HWND hwnd);

// The newest top-level window of this process with that class name (or
// atom) and title; a NULL name matches any.
HWND FindTopLevelWindow(LPCSTR className, LPCSTR title);

// Queues a message of the device's input or of the services themselves,
// from any thread; false for a handle that names no window.
bool PostToQueue(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// How many posted messages a queue holds at most, as on Windows: input is
// not refused.
constexpr std::size_t kPostedLimit = 10000;

// Queues a message a program posts, from any thread: ERROR_SUCCESS, or
// ERROR_INVALID_WINDOW_HANDLE for a handle that names no window, or
// ERROR_NOT_ENOUGH_QUOTA when the queue holds kPostedLimit messages.
DWORD PostFromProgram(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Turns the device's input events into messages, and a close signal (see
// WatchCloseSignals) into the close request the device would give.
void PumpDeviceEvents();

// From now on TERM, INT and HUP ask the program to close, once; taken by
// TakeCloseSignal, which gives the signal that came since (0: none). With
// no window to close, EndBySignal gives it its usual effect.
void WatchCloseSignals();
int TakeCloseSignal();
void EndBySignal(int signal);

// The next message for the filter (hwnd NULL: any; (HWND)-1: thread
// messages only): posted messages in order, then WM_QUIT once none is left,
// then WM_PAINT for a window that needs painting.
bool TakeMessage(MSG& message, HWND filter, UINT first, UINT last, bool remove);

// The colour a brush paints with (0x00RRGGBB); false for NULL_BRUSH and
// handles that name no brush.
bool BrushColour(HBRUSH brush, std::uint32_t& colour);

}  // namespace winlayer::user
