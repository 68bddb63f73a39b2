/* Sends a running intro one of its playback commands, as any program can:
 * finds the intro's window by its class and posts it WM_COMMAND with the
 * command's identifier. The same source for Windows and for the Linux
 * layer.
 *   orvanefi-command exit|open|start|pause|stop|about
 * Exit status: 0 when the command was posted, 1 when no intro is running
 * (or it is busy, or could not take the command), 2 for a word it does not
 * know. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "command_ids.h"

#define INTRO_WINDOW_CLASS "Orvane Fast Intro by Pimbal/Dorrik"

struct Command {
  const char* word;
  WPARAM identifier;
};

static const struct Command kCommands[] = {
    {"exit", IDM_EXIT},   {"open", IDM_OPEN}, {"start", IDM_START},
    {"pause", IDM_PAUSE}, {"stop", IDM_STOP}, {"about", IDM_ABOUT},
};

static const char kUsage[] =
    "usage: orvanefi-command exit|open|start|pause|stop|about\n"
    "Sends the running intro a playback command:\n"
    "  exit   asks whether to quit; Yes ends the intro\n"
    "  open   opens the movie again and plays it from the start\n"
    "  start  goes on after a pause, or plays the movie again\n"
    "  pause  holds the picture and the sound\n"
    "  stop   shows the first frame and stops\n"
    "  about  shows the about box\n"
    "Exit status: 0 posted, 1 no intro is running, 2 unknown command.\n";

/* Words compare without regard to ASCII case. */
static int SameWord(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
    if (x != *b) {
      return 0;
    }
  }
  return *a == '\0' && *b == '\0';
}

static const struct Command* FindCommand(const char* word) {
  size_t i;
  for (i = 0; i < sizeof(kCommands) / sizeof(kCommands[0]); ++i) {
    if (SameWord(word, kCommands[i].word)) {
      return &kCommands[i];
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  const struct Command* command;
  HWND intro;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  command = argc == 2 ? FindCommand(argv[1]) : NULL;
  if (command == NULL) {
    fputs(kUsage, stderr);
    return 2;
  }
  SetLastError(0);
  intro = FindWindowA(INTRO_WINDOW_CLASS, NULL);
  if (intro == NULL) {
    /* A program that did not answer in time may be the intro. */
    fputs(GetLastError() == ERROR_TIMEOUT ? "the intro is busy: try again\n"
                                          : "no intro is running\n",
          stderr);
    return 1;
  }
  if (!PostMessageA(intro, WM_COMMAND, command->identifier, 0)) {
    DWORD error = GetLastError();
    if (error == ERROR_TIMEOUT || error == ERROR_NOT_ENOUGH_QUOTA) {
      fputs("the intro is busy: try again\n", stderr);
      return 1;
    }
    fprintf(stderr, "orvanefi-command: the intro did not take the command (error %lu)\n",
            (unsigned long)error);
    return 1;
  }
  return 0;
}
