#include "command_ids.h"
#include "display.h"
#include "movie.h"
#include "player_state.h"
#include "window.h"

// ShutdownPlayer empties the references while the flags survive it, so a
// command the flags still select skips every call through an emptied one.
static void SetStreamState(STREAM_STATE state) {
  if (player.mmStream != NULL) {
    player.mmStream->SetState(state);
  }
}

static void SeekStream(STREAM_TIME time) {
  if (player.mmStream != NULL) {
    player.mmStream->Seek(time);
  }
}

static void SaveStreamTime() {
  if (player.mmStream != NULL) {
    player.mmStream->GetTime(&player.pausedAt);
  }
}

// Opens the movie, binds it to the off-screen surface and plays it.
static void RunOpenSequence() {
  // Once ShutdownPlayer has run (display setup failed, or a failure since)
  // there is no DirectDraw to open the movie onto and COM is uninitialised:
  // an attempt would only add a misleading second error box before the quit.
  if (player.ddraw3 == NULL) {
    return;
  }
  if (FAILED(OpenMovieStream(MOVIE_FILE))) {
    ShutdownPlayer();
    return;
  }
  if (FAILED(InitRenderToSurface())) {
    ShutdownPlayer();
    return;
  }
  player.paused = 0;
  player.streamOpen = 1;
  player.playing = 1;
  if (FAILED(player.mmStream->SetState(STREAMSTATE_RUN))) {
    ShutdownPlayer();
  }
}

static void ExitCommand(HWND hwnd) {
  if (MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO) == IDYES) {
    SendMessageA(player.hwndMain, WM_DESTROY, 0, 0);
  }
}

static void OpenCommand() {
  if (player.playing && player.streamOpen) {
    SetStreamState(STREAMSTATE_STOP);
  }
  RunOpenSequence();
}

static void StartCommand(HWND hwnd) {
  if (player.playing && player.streamOpen) {
    return;
  }
  if (player.paused) {
    SeekStream(player.pausedAt);
    SetStreamState(STREAMSTATE_RUN);
    player.playing = 1;
    player.paused = 0;
  } else if (player.streamOpen) {
    RunOpenSequence();
  } else {
    MessageBoxA(hwnd, "Please select a movie file first.", "Error", MB_OK);
  }
}

static void PauseCommand() {
  if (player.paused || !player.streamOpen) {
    return;
  }
  SaveStreamTime();
  SetStreamState(STREAMSTATE_STOP);
  player.playing = 0;
  player.paused = 1;
}

// Rewinds to the start and shows its first frame, then leaves the stream
// stopped.
static void StopCommand() {
  if (player.streamOpen) {
    SetStreamState(STREAMSTATE_STOP);
    player.pausedAt = 0;
    SeekStream(0);
    SetStreamState(STREAMSTATE_RUN);
    PresentNextFrame();
    SetStreamState(STREAMSTATE_STOP);
    player.pausedAt = 0;
  }
  player.playing = 0;
}

static void AboutCommand(HWND hwnd) {
  MessageBoxA(hwnd,
              "This application uses multimedia streaming to render a video file to a DirectDraw "
              "surface created through DirectDrawEx.",
              "About", MB_OK);
}

void HandleCommand(HWND hwnd, WPARAM command) {
  switch (command) {
    case IDM_EXIT:
      ExitCommand(hwnd);
      break;
    case IDM_OPEN:
      OpenCommand();
      break;
    case IDM_START:
      StartCommand(hwnd);
      break;
    case IDM_PAUSE:
      PauseCommand();
      break;
    case IDM_STOP:
      StopCommand();
      break;
    case IDM_ABOUT:
      AboutCommand(hwnd);
      break;
    default:
      break;
  }
}
