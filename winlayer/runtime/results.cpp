/*
 * Translates between the text of the layer's controls and numeric results. One table serves both
 * directions: ParseResult accepts every name in it and then tries a number, while AnswerName looks
 * only at the rows marked as message box answers.
 */
#include "results.h"

#include <cstdlib>

#include <amstream.h>
#include <ddraw.h>
#include <windows.h>

namespace winlayer::results {
namespace {

struct Named {
  const char* name;
  std::int64_t value;
  // Needed because values repeat: IDOK, TRUE and S_FALSE are all 1, and only IDOK may name an
  // answer.
  bool answer;  // a message box's answer
};

const Named kNames[] = {
    {"S_OK", S_OK, false},
    {"S_FALSE", S_FALSE, false},
    {"E_FAIL", E_FAIL, false},
    {"E_UNEXPECTED", E_UNEXPECTED, false},
    {"E_NOINTERFACE", E_NOINTERFACE, false},
    {"E_POINTER", E_POINTER, false},
    {"E_INVALIDARG", E_INVALIDARG, false},
    {"E_OUTOFMEMORY", E_OUTOFMEMORY, false},
    {"E_NOTIMPL", E_NOTIMPL, false},
    {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, false},
    {"DDERR_GENERIC", DDERR_GENERIC, false},
    {"DDERR_INVALIDPARAMS", DDERR_INVALIDPARAMS, false},
    {"DDERR_INVALIDRECT", DDERR_INVALIDRECT, false},
    {"DDERR_INVALIDMODE", DDERR_INVALIDMODE, false},
    {"DDERR_UNSUPPORTEDMODE", DDERR_UNSUPPORTEDMODE, false},
    {"DDERR_SURFACELOST", DDERR_SURFACELOST, false},
    {"MS_S_PENDING", MS_S_PENDING, false},
    {"MS_S_NOUPDATE", MS_S_NOUPDATE, false},
    {"MS_S_ENDOFSTREAM", MS_S_ENDOFSTREAM, false},
    {"MS_E_NOTRUNNING", MS_E_NOTRUNNING, false},
    {"MS_E_PURPOSEID", MS_E_PURPOSEID, false},
    {"MS_E_NOSTREAM", MS_E_NOSTREAM, false},
    {"IDOK", IDOK, true},
    {"IDCANCEL", IDCANCEL, true},
    {"IDABORT", IDABORT, true},
    {"IDRETRY", IDRETRY, true},
    {"IDIGNORE", IDIGNORE, true},
    {"IDYES", IDYES, true},
    {"IDNO", IDNO, true},
    {"NULL", 0, false},
    {"TRUE", 1, false},
    {"FALSE", 0, false},
};

}  // namespace

// Spaces are kept as part of an item. For "a,,b" start goes 0, 2, 3: the comma found at 2 makes an
// empty item, which is skipped.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) {
      items.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return items;
}

// Names must match exactly, case included.
std::optional<std::int64_t> ParseResult(const std::string& text) {
  for (const Named& named : kNames) {
    if (text == named.name) {
      return named.value;
    }
  }
  // Without this test strtoll would read empty text as a valid 0.
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is 10.
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0') {
    return std::nullopt;
  }
  // 0x80004005 is read as the 32-bit result it names.
  if (value > 0x7fffffffLL && value <= 0xffffffffLL) {
    // 0x80004005 is 2147500037 as a 64-bit number and becomes -2147467259, the signed value of
    // E_FAIL. Values up to 0x7fffffff need no change.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return value;
}

std::string AnswerName(int answer) {
  for (const Named& named : kNames) {
    if (named.answer && named.value == answer) {
      return named.name;
    }
  }
  return std::to_string(answer);
}

}  // namespace winlayer::results
