#include "faults.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <amstream.h>
#include <ddraw.h>
#include <windows.h>

#include "winlayer/trace.h"

namespace winlayer::faults {
namespace {

struct Rule {
  std::string name;
  long nth;  // 0: every call
  std::int64_t result;
};

struct Faults {
  std::mutex mutex;
  std::vector<Rule> rules;
  std::map<std::string, long> calls;
};

std::optional<std::vector<Rule>> ParseRules(const std::string& text) {
  std::vector<Rule> rules;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() : comma + 1;
    if (item.empty()) {
      continue;
    }
    std::size_t equals = item.rfind('=');
    if (equals == std::string::npos || equals == 0) {
      return std::nullopt;
    }
    Rule rule{item.substr(0, equals), 0, 0};
    std::optional<std::int64_t> result = ParseResult(item.substr(equals + 1));
    if (!result) {
      return std::nullopt;
    }
    rule.result = *result;
    std::size_t hash = rule.name.find('#');
    if (hash != std::string::npos) {
      char* end = nullptr;
      rule.nth = std::strtol(rule.name.c_str() + hash + 1, &end, 10);
      if (rule.nth <= 0 || *end != '\0') {
        return std::nullopt;
      }
      rule.name.resize(hash);
    }
    rules.push_back(rule);
  }
  return rules;
}

Faults& TheFaults() {
  static Faults* faults = [] {
    auto* created = new Faults;
    if (const char* text = std::getenv("WINLAYER_FAULTS")) {
      std::optional<std::vector<Rule>> rules = ParseRules(text);
      if (rules) {
        created->rules = *rules;
      } else {
        std::fprintf(stderr, "winlayer: WINLAYER_FAULTS is not Name[#N]=RESULT,...: %s\n", text);
      }
    }
    return created;
  }();
  return *faults;
}

const std::map<std::string, std::int64_t>& ResultNames() {
  static const std::map<std::string, std::int64_t> names = {
      {"S_OK", S_OK},
      {"S_FALSE", S_FALSE},
      {"E_FAIL", E_FAIL},
      {"E_UNEXPECTED", E_UNEXPECTED},
      {"E_NOINTERFACE", E_NOINTERFACE},
      {"E_POINTER", E_POINTER},
      {"E_INVALIDARG", E_INVALIDARG},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY},
      {"E_NOTIMPL", E_NOTIMPL},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG},
      {"DDERR_GENERIC", DDERR_GENERIC},
      {"DDERR_INVALIDPARAMS", DDERR_INVALIDPARAMS},
      {"DDERR_INVALIDRECT", DDERR_INVALIDRECT},
      {"DDERR_INVALIDMODE", DDERR_INVALIDMODE},
      {"DDERR_UNSUPPORTEDMODE", DDERR_UNSUPPORTEDMODE},
      {"DDERR_SURFACELOST", DDERR_SURFACELOST},
      {"MS_S_PENDING", MS_S_PENDING},
      {"MS_S_NOUPDATE", MS_S_NOUPDATE},
      {"MS_S_ENDOFSTREAM", MS_S_ENDOFSTREAM},
      {"MS_E_NOTRUNNING", MS_E_NOTRUNNING},
      {"MS_E_PURPOSEID", MS_E_PURPOSEID},
      {"MS_E_NOSTREAM", MS_E_NOSTREAM},
      {"IDOK", IDOK},
      {"IDCANCEL", IDCANCEL},
      {"IDYES", IDYES},
      {"IDNO", IDNO},
      {"NULL", 0},
      {"TRUE", 1},
      {"FALSE", 0},
  };
  return names;
}

}  // namespace

std::optional<std::int64_t> ParseResult(const std::string& text) {
  auto named = ResultNames().find(text);
  if (named != ResultNames().end()) {
    return named->second;
  }
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0') {
    return std::nullopt;
  }
  // 0x80004005 is read as the 32-bit result it names.
  if (value > 0x7fffffffLL && value <= 0xffffffffLL) {
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return value;
}

std::optional<std::int64_t> Match(const char* name) {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  if (faults.rules.empty()) {
    return std::nullopt;
  }
  long call = ++faults.calls[name];
  for (const Rule& rule : faults.rules) {
    if (rule.name == name && (rule.nth == 0 || rule.nth == call)) {
      return rule.result;
    }
  }
  return std::nullopt;
}

}  // namespace winlayer::faults

namespace winlayer {

bool SetFaults(const std::string& rules) {
  faults::Faults& faults = faults::TheFaults();
  std::optional<std::vector<faults::Rule>> parsed = faults::ParseRules(rules);
  std::lock_guard lock(faults.mutex);
  faults.calls.clear();
  faults.rules = parsed ? *parsed : std::vector<faults::Rule>();
  return parsed.has_value();
}

void ClearFaults() { SetFaults(""); }

}  // namespace winlayer
