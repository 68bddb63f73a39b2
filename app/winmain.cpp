#include "command_ids.h"
#include "display.h"
#include "player_state.h"
#include "window.h"

static void RegisterMainClass(HINSTANCE instance) {
  WNDCLASSA windowClass;
  ZeroMemory(&windowClass, sizeof(windowClass));
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = NULL;
  windowClass.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = MAIN_WINDOW_NAME;
  RegisterClassA(&windowClass);
}

HWND CreateMainWindow() {
  RegisterMainClass(player.hInstance);
  player.hwndMain =
      CreateWindowExA(WS_EX_TOPMOST, MAIN_WINDOW_NAME, MAIN_WINDOW_NAME, WS_POPUP | WS_VISIBLE, 0,
                      0, SCREEN_WIDTH, SCREEN_HEIGHT, NULL, NULL, player.hInstance, NULL);
  return player.hwndMain;
}

// Presents a frame whenever no message is waiting; ends on the quit message.
static int RunMessageLoop() {
  MSG message;
  for (;;) {
    if (PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE)) {
      if (GetMessageA(&message, NULL, 0, 0) == 0) {
        return (int)message.wParam;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else if (player.streamOpen && player.playing) {
      PresentNextFrame();
    }
  }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd) {
  (void)hPrevInstance;
  (void)lpCmdLine;
  (void)nShowCmd;

  player.hInstance = hInstance;
  if (CreateMainWindow() == NULL) {
    MessageBoxA(NULL, "Couldn't create window.", "Error", MB_OK);
    return 0;
  }

  if (FAILED(InitDisplay())) {
    ShutdownPlayer();
  }

  ShowWindow(player.hwndMain, SW_SHOWNORMAL);
  UpdateWindow(player.hwndMain);
  PostMessageA(player.hwndMain, WM_COMMAND, IDM_OPEN, 0);

  const int exitCode = RunMessageLoop();
  // At the end of a movie that ended by itself the stream and the display
  // are still held. Released here, the platform's threads behind them
  // (streaming, drawing) end before the process does instead of running
  // into its exit. On every other path ShutdownPlayer has emptied them.
  ReleaseReferences();
  return exitCode;
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      ShutdownPlayer();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        player.playing = 0;
      } else {
        player.playing = player.streamOpen ? 1 : 0;
      }
      return 0;
    case WM_COMMAND:
      HandleCommand(hwnd, wParam);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}
