// Lookup of the layer's live DirectDraw objects by the interface pointers
// they handed out. Pointers from outside may name anything, a released or a
// foreign object included, so they are only ever compared, never followed.
#pragma once

#include <utility>
#include <vector>

#include <unknwn.h>

#include "runtime/locks.h"

namespace winlayer::ddraw {

template <class Owner>
class LiveObjects {
 public:
  void add(const IUnknown* key, Owner* owner) {
    MutexLock lock(mutex_);
    entries_.emplace_back(key, owner);
  }

  void remove(const Owner* owner) {
    MutexLock lock(mutex_);
    std::erase_if(entries_, [owner](const auto& entry) { return entry.second == owner; });
  }

  Owner* find(const IUnknown* key) {
    MutexLock lock(mutex_);
    for (const auto& [known, owner] : entries_) {
      if (known == key) {
        return owner;
      }
    }
    return nullptr;
  }

 private:
  Mutex mutex_;
  std::vector<std::pair<const IUnknown*, Owner*>> entries_ GUARDED_BY(mutex_);
};

}  // namespace winlayer::ddraw
