// CoInitialize, CoUninitialize and CoCreateInstance over the classes the
// layer's services list.

#include "object.h"
#include "runtime/locks.h"
#include "winlayer/com.h"

namespace winlayer::com {
namespace {

// One count for the whole process, not one per thread: a second thread's first CoInitialize gets
// S_FALSE if another thread's call is still open.
struct Runtime {
  Mutex mutex;
  int initializations GUARDED_BY(mutex) = 0;
};

Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

// Returns null for a class that no service lists; the caller turns that into an error code.
ClassFactory FindClass(REFCLSID clsid) {
  for (const ClassEntry& entry : ServiceClasses()) {
    if (*entry.clsid == clsid) {
      return entry.create;
    }
  }
  return nullptr;
}

}  // namespace

}  // namespace winlayer::com

namespace winlayer {

int ComInitializations() {
  com::Runtime& runtime = com::TheRuntime();
  MutexLock lock(runtime.mutex);
  return runtime.initializations;
}

void ResetComRuntime() {
  com::Runtime& runtime = com::TheRuntime();
  MutexLock lock(runtime.mutex);
  runtime.initializations = 0;
}

}  // namespace winlayer

using winlayer::trace::Args;
using winlayer::trace::Traced;
using winlayer::trace::TracedCall;

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
  return Traced("CoInitialize", Args(pvReserved), [&]() -> HRESULT {
    winlayer::com::Runtime& runtime = winlayer::com::TheRuntime();
    winlayer::MutexLock lock(runtime.mutex);
    // Every call, the first (S_OK) and the nested ones (S_FALSE), is balanced
    // by one CoUninitialize.
    HRESULT result = runtime.initializations == 0 ? S_OK : S_FALSE;
    // Two calls return S_OK and then S_FALSE and leave the count at 2, so it takes two
    // CoUninitialize calls before CoCreateInstance refuses again.
    ++runtime.initializations;
    return result;
  });
}

void WINAPI CoUninitialize(void) {
  Traced("CoUninitialize", Args(), [] {
    winlayer::com::Runtime& runtime = winlayer::com::TheRuntime();
    winlayer::MutexLock lock(runtime.mutex);
    // A surplus call is ignored; a count below zero would make the next CoInitialize return
    // S_FALSE and still leave COM uninitialised.
    if (runtime.initializations > 0) {
      --runtime.initializations;
    }
  });
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
  TracedCall call("CoCreateInstance",
                  Args(rclsid, pUnkOuter, winlayer::trace::Hex{dwClsContext}, riid, ppv));
  // A null ppv is reported even ahead of a fault rule, and the result is cleared before the rule
  // is asked, so the failures below leave null behind.
  if (ppv == nullptr) {
    return call.finish(E_POINTER);
  }
  *ppv = nullptr;
  if (call.fault()) {
    return call.finish(call.faultAs<HRESULT>());
  }
  // The lock is held just for this reading, so the factory below runs without it.
  if (winlayer::ComInitializations() == 0) {
    return call.finish(CO_E_NOTINITIALIZED);
  }
  if (pUnkOuter != nullptr) {
    return call.finish(CLASS_E_NOAGGREGATION);
  }
  winlayer::com::ClassFactory create = winlayer::com::FindClass(rclsid);
  // Other context bits may be set as long as the in-process one is among them.
  if (create == nullptr || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
    return call.finish(REGDB_E_CLASSNOTREG);
  }
  return call.finish(create(riid, ppv));
}
