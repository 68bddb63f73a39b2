// The DirectDrawEx factory, which the SDK headers do not declare.
#pragma once

#include <ddraw.h>

// Only declares the identifier unless INITGUID is defined beforehand, as guids.cpp does to give it
// storage.
DEFINE_GUID(CLSID_DirectDrawFactory, 0x4fd2a832, 0x86c8, 0x11d0, 0x8f, 0xca, 0x00, 0xc0, 0x4f, 0xd9,
            0x18, 0x9d);
DEFINE_GUID(IID_IDirectDrawFactory, 0x4fd2a833, 0x86c8, 0x11d0, 0x8f, 0xca, 0x00, 0xc0, 0x4f, 0xd9,
            0x18, 0x9d);

#undef INTERFACE
#define INTERFACE IDirectDrawFactory
// The order of the methods is the vtable layout the factory is called through: IUnknown's three
// come first, and none may be moved or dropped.
DECLARE_INTERFACE_(IDirectDrawFactory, IUnknown) {
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObj) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  STDMETHOD(CreateDirectDraw)
  (THIS_ GUID * pGUID, HWND hWnd, DWORD dwCoopLevelFlags, DWORD dwReserved, IUnknown * pUnkOuter,
   IDirectDraw * *ppDirectDraw) PURE;
  STDMETHOD(DirectDrawEnumerate)(THIS_ LPDDENUMCALLBACK lpCallback, LPVOID lpContext) PURE;
};
#undef INTERFACE
