// CoInitialize, CoUninitialize and CoCreateInstance over the classes the
// layer's services register.
#include <map>
#include <mutex>
#include <vector>

#include "object.h"
#include "runtime/services.h"
#include "winlayer/com.h"

namespace winlayer::com {
namespace {

struct Runtime {
  std::mutex mutex;
  int initializations = 0;
  std::vector<std::pair<CLSID, ClassFactory>> classes;
  bool servicesRegistered = false;
};

Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

ClassFactory FindClass(REFCLSID clsid) {
  Runtime& runtime = TheRuntime();
  std::unique_lock lock(runtime.mutex);
  if (!runtime.servicesRegistered) {
    runtime.servicesRegistered = true;
    lock.unlock();
    RegisterServiceClasses();
    lock.lock();
  }
  for (const auto& [registered, create] : runtime.classes) {
    if (registered == clsid) {
      return create;
    }
  }
  return nullptr;
}

}  // namespace

void RegisterClass(const CLSID& clsid, ClassFactory create) {
  Runtime& runtime = TheRuntime();
  std::lock_guard lock(runtime.mutex);
  runtime.classes.emplace_back(clsid, create);
}

}  // namespace winlayer::com

namespace winlayer {

int ComInitializations() {
  com::Runtime& runtime = com::TheRuntime();
  std::lock_guard lock(runtime.mutex);
  return runtime.initializations;
}

void ResetComRuntime() {
  com::Runtime& runtime = com::TheRuntime();
  std::lock_guard lock(runtime.mutex);
  runtime.initializations = 0;
}

}  // namespace winlayer

using winlayer::trace::Args;
using winlayer::trace::TracedCall;

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
  TracedCall call("CoInitialize", Args(pvReserved));
  if (call.fault()) {
    return call.finish(call.faultAs<HRESULT>());
  }
  winlayer::com::Runtime& runtime = winlayer::com::TheRuntime();
  std::lock_guard lock(runtime.mutex);
  // Every call, the first (S_OK) and the nested ones (S_FALSE), is balanced
  // by one CoUninitialize.
  HRESULT result = runtime.initializations == 0 ? S_OK : S_FALSE;
  ++runtime.initializations;
  return call.finish(result);
}

void WINAPI CoUninitialize(void) {
  TracedCall call("CoUninitialize", Args());
  winlayer::com::Runtime& runtime = winlayer::com::TheRuntime();
  std::lock_guard lock(runtime.mutex);
  if (!call.fault() && runtime.initializations > 0) {
    --runtime.initializations;
  }
  call.finish();
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
  TracedCall call("CoCreateInstance",
                  Args(rclsid, pUnkOuter, winlayer::trace::Hex{dwClsContext}, riid, ppv));
  if (ppv == nullptr) {
    return call.finish(E_POINTER);
  }
  *ppv = nullptr;
  if (call.fault()) {
    return call.finish(call.faultAs<HRESULT>());
  }
  if (winlayer::ComInitializations() == 0) {
    return call.finish(CO_E_NOTINITIALIZED);
  }
  if (pUnkOuter != nullptr) {
    return call.finish(CLASS_E_NOAGGREGATION);
  }
  winlayer::com::ClassFactory create = winlayer::com::FindClass(rclsid);
  if (create == nullptr || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
    return call.finish(REGDB_E_CLASSNOTREG);
  }
  return call.finish(create(riid, ppv));
}
