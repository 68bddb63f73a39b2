/*
 * Opens DirectDraw through COM and takes it down again. open() makes the factory, ddraw and ddraw3
 * in turn, each from the one before, and stops at the first failure.
 */
#include "directdraw_session.h"

namespace support {

namespace {

template <class Interface>
void Drop(Interface*& reference) {
  if (reference != nullptr) {
    reference->Release();
    // Cleared so that a later call skips it instead of releasing it twice.
    reference = nullptr;
  }
}

}  // namespace

HRESULT DirectDrawSession::open() {
  CoInitialize(nullptr);
  initialized_ = true;
  HRESULT result = CoCreateInstance(CLSID_DirectDrawFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDirectDrawFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(result)) {
    result = factory->CreateDirectDraw(nullptr, nullptr, DDSCL_NORMAL, 0, nullptr, &ddraw);
  }
  if (SUCCEEDED(result)) {
    result = ddraw->QueryInterface(IID_IDirectDraw3, reinterpret_cast<void**>(&ddraw3));
  }
  return result;
}

void DirectDrawSession::releaseReferences() {
  Drop(factory);
  Drop(ddraw3);
  Drop(ddraw);
}

void DirectDrawSession::close() {
  // The references go first, while COM is still initialised.
  releaseReferences();
  if (initialized_) {
    CoUninitialize();
    initialized_ = false;
  }
}

}  // namespace support
