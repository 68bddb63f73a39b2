/* Sends a running intro one of its playback commands, or its close request,
 * as any program can: finds the intro's window by its class and posts it
 * WM_COMMAND with the command's identifier (WM_CLOSE for close); or tells
 * whether an intro is running, or waits until none is. The same source for
 * Windows and for the Linux layer.
 *   orvanefi-command exit|open|start|pause|stop|about|close
 *   orvanefi-command running
 *   orvanefi-command wait [SECONDS]
 * Exit status: 0 when the message was posted (running: an intro is running;
 * wait: none is), 1 when no intro is running, or it is busy, or could not
 * take the message (wait: one still runs, or is busy, at the time limit), 2
 * for words it does not know. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command_ids.h"

#define INTRO_WINDOW_CLASS "Orvane Fast Intro by Pimbal/Dorrik"

/* How often wait looks for the intro's window. */
#define WAIT_POLL_MS 20
/* The longest wait GetTickCount's 32-bit count can time. */
#define WAIT_MAX_SECONDS 4294967.0

struct Command {
  const char* word;
  UINT message;
  WPARAM identifier;
};

static const struct Command kCommands[] = {
    {"exit", WM_COMMAND, IDM_EXIT},   {"open", WM_COMMAND, IDM_OPEN},
    {"start", WM_COMMAND, IDM_START}, {"pause", WM_COMMAND, IDM_PAUSE},
    {"stop", WM_COMMAND, IDM_STOP},   {"about", WM_COMMAND, IDM_ABOUT},
    {"close", WM_CLOSE, 0},
};

static const char kUsage[] =
    "usage: orvanefi-command exit|open|start|pause|stop|about|close\n"
    "       orvanefi-command running\n"
    "       orvanefi-command wait [SECONDS]\n"
    "Sends the running intro a playback command, or asks about it:\n"
    "  exit     asks whether to quit; Yes ends the intro\n"
    "  open     opens the movie again and plays it from the start\n"
    "  start    goes on after a pause, or plays the movie again\n"
    "  pause    holds the picture and the sound\n"
    "  stop     shows the first frame and stops\n"
    "  about    shows the about box\n"
    "  close    ends the intro at once, without a question\n"
    "  running  exit status 0 if an intro is running, 1 if not\n"
    "  wait     waits until no intro is running, at most SECONDS if given:\n"
    "           0 once none is, 1 if one still runs then\n"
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

/* The intro's window, or NULL; then busy tells whether a program that did
 * not answer in time may be the intro. */
static HWND FindIntro(int* busy) {
  HWND intro;
  SetLastError(0);
  intro = FindWindowA(INTRO_WINDOW_CLASS, NULL);
  *busy = intro == NULL && GetLastError() == ERROR_TIMEOUT;
  return intro;
}

static const char kBusy[] = "the intro is busy: try again\n";

/* SECONDS as milliseconds: a number from 0 to WAIT_MAX_SECONDS, decimals
 * allowed; 0 when it is none. */
static int ParseSeconds(const char* text, DWORD* milliseconds) {
  char* end;
  double seconds = strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0.0 && seconds <= WAIT_MAX_SECONDS)) {
    return 0;
  }
  *milliseconds = (DWORD)(seconds * 1000.0 + 0.5);
  return 1;
}

/* Waits until no intro's window is there, or for limit milliseconds when
 * limited: 0 when none is there, 1 at the limit. A busy program that may
 * be the intro counts as the intro. */
static int WaitUntilGone(int limited, DWORD limit) {
  DWORD start = GetTickCount();
  int busy;
  while (FindIntro(&busy) != NULL || busy) {
    if (limited && (DWORD)(GetTickCount() - start) >= limit) {
      fputs("orvanefi-command: the intro is still running\n", stderr);
      return 1;
    }
    Sleep(WAIT_POLL_MS);
  }
  return 0;
}

static int Running(void) {
  int busy;
  if (FindIntro(&busy) != NULL) {
    return 0;
  }
  if (busy) {
    fputs(kBusy, stderr);
  }
  return 1;
}

static int Post(const struct Command* command) {
  int busy;
  HWND intro = FindIntro(&busy);
  DWORD error;
  if (intro == NULL) {
    fputs(busy ? kBusy : "no intro is running\n", stderr);
    return 1;
  }
  if (!PostMessageA(intro, command->message, command->identifier, 0)) {
    error = GetLastError();
    if (error == ERROR_TIMEOUT || error == ERROR_NOT_ENOUGH_QUOTA) {
      fputs(kBusy, stderr);
      return 1;
    }
    fprintf(stderr, "orvanefi-command: the intro did not take the command (error %lu)\n",
            (unsigned long)error);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const struct Command* command;
  DWORD limit = 0;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && SameWord(argv[1], "running")) {
    return Running();
  }
  if ((argc == 2 || argc == 3) && SameWord(argv[1], "wait")) {
    if (argc == 3 && !ParseSeconds(argv[2], &limit)) {
      fprintf(stderr, "orvanefi-command: wait takes seconds from 0 to %.0f, not \"%s\"\n",
              WAIT_MAX_SECONDS, argv[2]);
      return 2;
    }
    return WaitUntilGone(argc == 3, limit);
  }
  command = argc == 2 ? FindCommand(argv[1]) : NULL;
  if (command == NULL) {
    fputs(kUsage, stderr);
    return 2;
  }
  return Post(command);
}
