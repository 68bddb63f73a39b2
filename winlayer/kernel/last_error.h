// The thread's last-error value, as the layer's own services set it (the
// program's SetLastError and GetLastError are traced; these are not).
#pragma once

#include <windows.h>

namespace winlayer::kernel {

void SetLastErrorValue(DWORD error);
DWORD LastErrorValue();

}  // namespace winlayer::kernel
