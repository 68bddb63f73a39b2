// Results and answers as the layer's controls write them (WINLAYER_FAULTS,
// WINLAYER_MSGBOX): one table of names, one list syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winlayer::results {

// "a,b,,c": the items between the commas, empty ones left out.
std::vector<std::string> SplitList(const std::string& text);

// A result: hexadecimal, decimal or a known name such as E_FAIL or IDYES.
std::optional<std::int64_t> ParseResult(const std::string& text);

// A message box answer's name (IDOK, ...), or its number for an unknown one.
std::string AnswerName(int answer);

}  // namespace winlayer::results
