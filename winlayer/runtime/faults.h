// Fault rules: "Name[#N]=RESULT" makes the N-th call of Name (every call
// without #N) return RESULT without doing its work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace winlayer::faults {

// Counts this call of name and returns the result of the rule it matches.
std::optional<std::int64_t> Match(const char* name);

}  // namespace winlayer::faults
