/*
 * Keeps one error value for each thread, which the layer sets and reads directly while the
 * program's calls reach the same value through Traced.
 */
#include "last_error.h"

#include "runtime/trace.h"

namespace winlayer::kernel {
namespace {

// Thread-local, so a failure on one thread cannot replace the error another is about to read; each
// thread starts with ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

void SetLastErrorValue(DWORD error) { lastError = error; }
DWORD LastErrorValue() { return lastError; }

}  // namespace winlayer::kernel

using winlayer::trace::Args;
using winlayer::trace::Traced;

DWORD WINAPI GetLastError(void) {
  return Traced("GetLastError", Args(),
                [&]() -> DWORD { return winlayer::kernel::LastErrorValue(); });
}

void WINAPI SetLastError(DWORD dwErrCode) {
  Traced("SetLastError", Args(dwErrCode), [&] { winlayer::kernel::SetLastErrorValue(dwErrCode); });
}
