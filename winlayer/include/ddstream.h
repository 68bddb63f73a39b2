// Media streams whose samples are DirectDraw surfaces.
#pragma once

#include "ddraw.h"
#include "mmstream.h"

struct IDirectDrawPalette;
struct IDirectDrawStreamSample;

extern const IID IID_IDirectDrawMediaStream;
extern const IID IID_IDirectDrawStreamSample;

struct IDirectDrawMediaStream : IMediaStream {
  virtual HRESULT STDMETHODCALLTYPE GetFormat(DDSURFACEDESC* pDDSDCurrent,
                                              IDirectDrawPalette** ppDirectDrawPalette,
                                              DDSURFACEDESC* pDDSDDesired, DWORD* pdwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSample(IDirectDrawSurface* pSurface, const RECT* pRect,
                                                 DWORD dwFlags,
                                                 IDirectDrawStreamSample** ppSample) = 0;
};

// A sample drawing into a DirectDraw surface; what the program calls of it
// is IStreamSample's.
struct IDirectDrawStreamSample : IStreamSample {};
