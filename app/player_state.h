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

// Releases the references of the open movie stream, its video stream and
// its sample: before a stream is opened again, so that the new one is the
// only one playing, and after the message loop, so that a movie that ended
// by itself is not left running into the process's exit.
void ReleaseStreamReferences();

// Releases one reference field and empties it; a null field is skipped.
template <class Interface>
void ReleaseReference(Interface*& reference) {
  if (reference != NULL) {
    reference->Release();
    reference = NULL;
  }
}
