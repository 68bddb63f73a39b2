// The state of the layer's COM run time, for tests.
#pragma once

namespace winlayer {

// CoInitialize calls not yet balanced by CoUninitialize.
int ComInitializations();
// Forgets every initialisation (between tests of one process).
void ResetComRuntime();

}  // namespace winlayer
