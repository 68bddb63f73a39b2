// The one program-wide record of the player and its shutdown.
#pragma once

#include "platform.h"

struct PlayerState {
  HWND hwndMain;
  HINSTANCE hInstance;
  IDirectDrawFactory* ddFactory;
  IDirectDraw* ddraw;
  IDirectDraw3* ddraw3;
  IDirectDrawSurface* primarySurface;
  IDirectDrawSurface* offscreenSurface;
  IDirectDrawClipper* clipper;
  IAMMultiMediaStream* mmStream;
  IMediaStream* videoStream;
  IDirectDrawMediaStream* ddStream;
  IDirectDrawStreamSample* sample;
  int streamOpen;
  int playing;
  int paused;
  STREAM_TIME pausedAt;
  RECT sourceRect;
  RECT screenRect;
};

// Zero-initialised at program start, as static storage is.
extern PlayerState player;

// Releases every reference the record holds, asks the message loop to end
// and balances the program's CoInitialize. The flags keep their values.
void ShutdownPlayer();

// Releases every reference the record holds, the stream's first; a null
// field is skipped.
void ReleaseReferences();

// Releases the references of the open movie stream, its video stream and
// its sample, so that a stream opened after it is the only one playing.
void ReleaseStreamReferences();

// Releases one reference field and empties it; a null field is skipped.
template <class Interface>
void ReleaseReference(Interface*& reference) {
  if (reference != NULL) {
    reference->Release();
    reference = NULL;
  }
}
