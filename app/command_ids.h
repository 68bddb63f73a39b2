// Identifiers of the playback commands (the whole wParam of WM_COMMAND).
#pragma once

#define IDM_EXIT 1000
#define IDM_OPEN 1001
#define IDM_START 1002
#define IDM_PAUSE 1003
#define IDM_STOP 1004
#define IDM_ABOUT 1005

#define IDR_MENU 101
