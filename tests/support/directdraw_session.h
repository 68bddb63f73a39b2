// DirectDraw reached as the player reaches it: COM initialised, the factory,
// a DirectDraw object of the default device from it, and that object's
// IDirectDraw3.
#pragma once

#include <ddrawex.h>
#include <windows.h>

namespace support {

class DirectDrawSession {
 public:
  DirectDrawSession() = default;
  ~DirectDrawSession() { close(); }
  DirectDrawSession(const DirectDrawSession&) = delete;
  DirectDrawSession& operator=(const DirectDrawSession&) = delete;

  // Makes the three; the result of the first step that failed, S_OK when
  // none did. What was made before a failure is held until close().
  HRESULT open();
  // Releases the references still held; one the caller released and
  // emptied is skipped.
  void releaseReferences();
  // Releases them and balances the CoInitialize; again, it does nothing.
  void close();

  IDirectDrawFactory* factory = nullptr;
  IDirectDraw* ddraw = nullptr;
  IDirectDraw3* ddraw3 = nullptr;

 private:
  bool initialized_ = false;
};

}  // namespace support
