// The main window, its procedure and the command handling it hands on to.
#pragma once

#include "platform.h"

#define MAIN_WINDOW_NAME "Orvane Fast Intro by Pimbal/Dorrik"
#define SCREEN_WIDTH 640
#define SCREEN_HEIGHT 480

// Registers the main window's class and creates the window over the mode's
// screen for player.hInstance; player.hwndMain holds it (NULL on failure).
HWND CreateMainWindow();

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Performs the playback command whose identifier is the whole wParam;
// message boxes it shows are owned by hwnd.
void HandleCommand(HWND hwnd, WPARAM command);
