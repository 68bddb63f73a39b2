#include "player_state.h"

PlayerState player;

void ReleaseStreamReferences() {
  // The stream goes before its sample and its video stream.
  ReleaseReference(player.mmStream);
  ReleaseReference(player.sample);
  ReleaseReference(player.ddStream);
  ReleaseReference(player.videoStream);
}

void ReleaseReferences() {
  // The factory goes before the surfaces, the clipper and DirectDraw.
  ReleaseStreamReferences();
  ReleaseReference(player.ddFactory);
  ReleaseReference(player.primarySurface);
  ReleaseReference(player.offscreenSurface);
  ReleaseReference(player.clipper);
  ReleaseReference(player.ddraw3);
  ReleaseReference(player.ddraw);
}

void ShutdownPlayer() {
  ReleaseReferences();
  PostQuitMessage(0);
  CoUninitialize();
}
