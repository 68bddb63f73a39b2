// Prints what a message box shows, for a test to read: the class of its
// owner, then the class and text of each visible control that has a text,
// one per line, separated by a tab.
//   box_text CAPTION
#include <windows.h>
#include <stdio.h>

// The window class of dialogs, message boxes included.
#define DIALOG_CLASS "#32770"

static BOOL CALLBACK PrintControl(HWND control, LPARAM unused) {
  (void)unused;
  char className[64] = "";
  char text[1024] = "";
  GetClassNameA(control, className, sizeof(className));
  if (IsWindowVisible(control) && GetWindowTextA(control, text, sizeof(text)) > 0) {
    printf("%s\t%s\n", className, text);
  }
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: box_text CAPTION\n");
    return 2;
  }
  HWND box = FindWindowA(DIALOG_CLASS, argv[1]);
  if (box == NULL) {
    fprintf(stderr, "box_text: no box captioned \"%s\"\n", argv[1]);
    return 1;
  }
  char ownerClass[128] = "";
  HWND owner = GetWindow(box, GW_OWNER);
  if (owner != NULL) {
    GetClassNameA(owner, ownerClass, sizeof(ownerClass));
  }
  printf("owner\t%s\n", ownerClass);
  EnumChildWindows(box, PrintControl, 0);
  return 0;
}
