// Draws an executable's icon as the system loads it from the executable's
// resources, at each size Explorer asks for, side by side on white at the
// screen's top left, for a test to compare with the drawing. Prints the size
// of each image the system loaded, then keeps the window up until it is
// closed.
//   show_icon EXECUTABLE
#include <windows.h>
#include <stdio.h>

#define ICON_GROUP 1
#define ICON_COUNT 5
#define GAP 8

static const int kSizes[ICON_COUNT] = {16, 24, 32, 48, 256};
static HICON icons[ICON_COUNT];

// The width and height of the image the system made of the icon.
static void PrintSize(HICON icon) {
  ICONINFO info;
  BITMAP bitmap;
  if (!GetIconInfo(icon, &info) || !GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap)) {
    printf("none ");
    return;
  }
  printf("%ldx%ld ", bitmap.bmWidth, bitmap.bmHeight);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    int x = 0;
    for (int i = 0; i < ICON_COUNT; ++i) {
      DrawIconEx(dc, x, 0, icons[i], kSizes[i], kSizes[i], 0, NULL, DI_NORMAL);
      x += kSizes[i] + GAP;
    }
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: show_icon EXECUTABLE\n");
    return 2;
  }
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (module == NULL) {
    fprintf(stderr, "show_icon: cannot load %s\n", argv[1]);
    return 1;
  }
  for (int i = 0; i < ICON_COUNT; ++i) {
    icons[i] = (HICON)LoadImageA(module, MAKEINTRESOURCEA(ICON_GROUP), IMAGE_ICON, kSizes[i],
                                 kSizes[i], 0);
    if (icons[i] == NULL) {
      fprintf(stderr, "show_icon: no %dx%d icon in %s\n", kSizes[i], kSizes[i], argv[1]);
      return 1;
    }
    PrintSize(icons[i]);
  }
  printf("\n");
  fflush(stdout);

  WNDCLASSA windowClass = {0};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  windowClass.lpszClassName = "show_icon";
  RegisterClassA(&windowClass);
  CreateWindowExA(WS_EX_TOPMOST, "show_icon", "show_icon", WS_POPUP | WS_VISIBLE, 0, 0,
                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                  windowClass.hInstance, NULL);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    DispatchMessageA(&message);
  }
  return 0;
}
