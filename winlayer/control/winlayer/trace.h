// Control of the layer's call trace and fault injection from within a
// process; WINLAYER_TRACE and WINLAYER_FAULTS set the same from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winlayer {

// Sends the trace to a file ("-" is standard error; "" stops writing).
void SetTraceFile(const std::string& path);

// Keeps every finished trace line in memory, folded as in the file.
void SetTraceCapture(bool enabled);
std::vector<std::string> CapturedTrace();
void ClearCapturedTrace();

// Replaces the fault rules, in the syntax of WINLAYER_FAULTS:
// "Name[#N]=RESULT,..."; returns false (and keeps no rule) on a syntax error.
bool SetFaults(const std::string& rules);
void ClearFaults();

// Calls made through a COM reference whose count had dropped to zero.
int ReleasedReferenceCalls();
// COM objects of the layer that are still alive.
int LiveComObjects();

}  // namespace winlayer
