// The root COM interface.
#pragma once

#include "guiddef.h"
#include "winerror.h"

extern const IID IID_IUnknown;

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile: an object's lifetime
  // goes through AddRef and Release.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
