#include "display.h"
#include "player_state.h"

// The sample's update returns something other than S_OK once the stream has
// ended; the references stay held until the process ends.
static void EndPlayback() {
  player.playing = 0;
  player.mmStream->SetState(STREAMSTATE_STOP);
  PostQuitMessage(0);
}

static void ComputeScreenRect() {
  GetClientRect(player.hwndMain, &player.screenRect);
  POINT corner;
  corner.x = player.screenRect.left;
  corner.y = player.screenRect.top;
  ClientToScreen(player.hwndMain, &corner);
  player.screenRect.left = corner.x;
  player.screenRect.top = corner.y;
  corner.x = player.screenRect.right;
  corner.y = player.screenRect.bottom;
  ClientToScreen(player.hwndMain, &corner);
  player.screenRect.right = corner.x;
  player.screenRect.bottom = corner.y;
}

void PresentNextFrame() {
  // After a failed blit ShutdownPlayer has emptied the references while the
  // flags may still select presentation: there is nothing to present.
  if (player.sample == NULL) {
    return;
  }
  // Blocks until the next frame is due and drawn: the stream paces playback.
  if (player.sample->Update(0, NULL, NULL, 0) != S_OK) {
    EndPlayback();
    return;
  }
  ComputeScreenRect();
  if (FAILED(player.primarySurface->Blt(&player.screenRect, player.offscreenSurface,
                                        &player.sourceRect, DDBLT_WAIT, NULL))) {
    MessageBoxA(player.hwndMain, "Blt failed", "Error", MB_OK);
    ShutdownPlayer();
  }
}
