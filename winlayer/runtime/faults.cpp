/*
 * Makes named calls yield chosen results, by rules read from WINLAYER_FAULTS on first use or set
 * later by SetFaults. Both sources go through the same parser, and one malformed item rejects the
 * whole list. Match counts calls by name and looks for a rule; the rules and counts share one
 * mutex.
 */
#include "faults.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "results.h"
#include "runtime/locks.h"
#include "winlayer/trace.h"

namespace winlayer::faults {
namespace {

struct Rule {
  std::string name;
  long nth;  // 0: every call
  std::int64_t result;
};

struct Faults {
  Mutex mutex;
  std::vector<Rule> rules GUARDED_BY(mutex);
  std::map<std::string, long> calls GUARDED_BY(mutex);
};

std::optional<std::vector<Rule>> ParseRules(const std::string& text) {
  std::vector<Rule> rules;
  for (const std::string& item : results::SplitList(text)) {
    // Splits at the last equals sign, so a name may itself contain one; an empty name is refused.
    std::size_t equals = item.rfind('=');
    if (equals == std::string::npos || equals == 0) {
      return std::nullopt;
    }
    Rule rule{item.substr(0, equals), 0, 0};
    std::optional<std::int64_t> result = results::ParseResult(item.substr(equals + 1));
    if (!result) {
      return std::nullopt;
    }
    rule.result = *result;
    std::size_t hash = rule.name.find('#');
    if (hash != std::string::npos) {
      char* end = nullptr;
      rule.nth = std::strtol(rule.name.c_str() + hash + 1, &end, 10);
      // Zero is refused because it stands for every call; it is also what strtol gives when no
      // digits follow the hash.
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
        MutexLock lock(created->mutex);
        created->rules = *rules;
      } else {
        std::fprintf(stderr, "winlayer: WINLAYER_FAULTS is not Name[#N]=RESULT,...: %s\n", text);
      }
    }
    return created;
  }();
  return *faults;
}

}  // namespace

std::optional<std::int64_t> Match(const char* name) {
  Faults& faults = TheFaults();
  MutexLock lock(faults.mutex);
  if (faults.rules.empty()) {
    return std::nullopt;
  }
  // Counted once per call, whichever rule matches, and only while rules exist. With Name#2, the
  // first call counts 1 and passes, the second gets the result, the third passes. The earliest
  // matching rule wins.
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
  MutexLock lock(faults.mutex);
  // Counting restarts with each new set, and a malformed one leaves no rules rather than the
  // previous ones.
  faults.calls.clear();
  faults.rules = parsed ? *parsed : std::vector<faults::Rule>();
  return parsed.has_value();
}

void ClearFaults() { SetFaults(""); }

}  // namespace winlayer
