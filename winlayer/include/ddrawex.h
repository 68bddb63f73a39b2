// The DirectDrawEx factory, which creates DirectDraw objects.
#pragma once

#include "ddraw.h"

extern const CLSID CLSID_DirectDrawFactory;
extern const IID IID_IDirectDrawFactory;

// The result is typed as the first IDirectDraw interface, so a caller wanting IDirectDraw3 has to
// ask the new object for it through QueryInterface.
struct IDirectDrawFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateDirectDraw(GUID* pGUID, HWND hWnd, DWORD dwCoopLevelFlags,
                                                     DWORD dwReserved, IUnknown* pUnkOuter,
                                                     IDirectDraw** ppDirectDraw) = 0;
};
