// The process's own waits and the milliseconds since the system started, on
// the machine's steady clock: what a program times with these is wall time,
// as on Windows, whichever clock the layer's streams run on.
#include <chrono>
#include <thread>

#include <windows.h>

#include "runtime/trace.h"

void WINAPI Sleep(DWORD dwMilliseconds) {
  winlayer::trace::Traced("Sleep", winlayer::trace::Args(dwMilliseconds), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  });
}

// The steady clock counts from the system's start on Linux; as on Windows
// the count wraps after 2^32 milliseconds (49.7 days).
DWORD WINAPI GetTickCount(void) {
  return winlayer::trace::Traced("GetTickCount", winlayer::trace::Args(), [&]() -> DWORD {
    auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<DWORD>(sinceStart.count());
  });
}
