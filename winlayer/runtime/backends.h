// The layer's devices come in named backends, one table for each kind
// (all three in layer.cpp), and one variable for each kind names the
// backend to use: WINLAYER_VIDEO, WINLAYER_AUDIO, WINLAYER_CLOCK. A backend
// is any record with a name.
#pragma once

#include <cstdlib>
#include <span>
#include <string_view>

namespace winlayer::backends {

template <class Backend>
const Backend* Find(std::span<const Backend> table, std::string_view name) {
  for (const Backend& backend : table) {
    if (name == backend.name) {
      return &backend;
    }
  }
  return nullptr;
}

// Says on standard error that the variable names no backend of its kind.
void ReportUnknown(const char* variable, const char* name);

// The backend the variable names; none where it is unset or empty, or
// where it names no backend of the table, which is said once: the kind's
// default serves then.
template <class Backend>
const Backend* Configured(const char* variable, std::span<const Backend> table) {
  const char* name = std::getenv(variable);
  if (name == nullptr || *name == '\0') {
    return nullptr;
  }
  if (const Backend* backend = Find(table, name)) {
    return backend;
  }
  ReportUnknown(variable, name);
  return nullptr;
}

}  // namespace winlayer::backends
