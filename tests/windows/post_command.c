// Sends the player a playback command the way another program would: posts
// WM_COMMAND with the identifier to the window of the player's class.
//   post_command ID
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#define PLAYER_WINDOW_CLASS "Orvane Fast Intro by Pimbal/Dorrik"

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long command = argc == 2 ? strtoul(argv[1], &end, 10) : 0;
  if (argc != 2 || *argv[1] == '\0' || *end != '\0') {
    fprintf(stderr, "usage: post_command ID\n");
    return 2;
  }
  HWND window = FindWindowA(PLAYER_WINDOW_CLASS, NULL);
  if (window == NULL) {
    fprintf(stderr, "post_command: no window of class \"%s\"\n", PLAYER_WINDOW_CLASS);
    return 1;
  }
  if (!PostMessageA(window, WM_COMMAND, (WPARAM)command, 0)) {
    fprintf(stderr, "post_command: PostMessageA failed (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
