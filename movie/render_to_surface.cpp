/*
 * Walks from the open stream to its video stream, that stream's DirectDraw side and a sample, each
 * step using what the last one stored in player. OpenMovieStream must have succeeded first, and
 * the off-screen surface must exist.
 */
#include "movie.h"
#include "player_state.h"

static HRESULT ReportBindFailure() {
  MessageBoxA(player.hwndMain, "Initialization failure in InitRenderToSurface", "Error", MB_OK);
  return E_FAIL;
}

HRESULT InitRenderToSurface() {
  if (FAILED(player.mmStream->GetMediaStream(MSPID_PrimaryVideo, &player.videoStream))) {
    return ReportBindFailure();
  }
  if (FAILED(player.videoStream->QueryInterface(IID_IDirectDrawMediaStream,
                                                (void**)&player.ddStream))) {
    return ReportBindFailure();
  }

  DDSURFACEDESC format;
  // GetFormat takes the structure's size from dwSize, so it is set before the call.
  format.dwSize = sizeof(format);
  if (FAILED(player.ddStream->GetFormat(&format, NULL, NULL, NULL))) {
    return ReportBindFailure();
  }
  player.sourceRect.left = 0;
  player.sourceRect.top = 0;
  player.sourceRect.right = (LONG)format.dwWidth;
  player.sourceRect.bottom = (LONG)format.dwHeight;

  if (FAILED(player.ddStream->CreateSample(player.offscreenSurface, &player.sourceRect, 0,
                                           &player.sample))) {
    return ReportBindFailure();
  }
  return S_OK;
}
