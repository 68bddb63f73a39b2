#include "last_error.h"

#include "runtime/trace.h"

namespace winlayer::kernel {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

void SetLastErrorValue(DWORD error) { lastError = error; }
DWORD LastErrorValue() { return lastError; }

}  // namespace winlayer::kernel

using winlayer::trace::Args;
using winlayer::trace::TracedCall;

DWORD WINAPI GetLastError(void) {
  TracedCall call("GetLastError", Args());
  if (call.fault()) {
    return call.finish(call.faultAs<DWORD>());
  }
  return call.finish(winlayer::kernel::LastErrorValue());
}

void WINAPI SetLastError(DWORD dwErrCode) {
  TracedCall call("SetLastError", Args(dwErrCode));
  if (!call.fault()) {
    winlayer::kernel::SetLastErrorValue(dwErrCode);
  }
  call.finish();
}
