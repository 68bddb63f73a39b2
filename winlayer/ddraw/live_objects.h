// Lookup of the layer's live DirectDraw objects by the interface pointers
// they handed out. Pointers from outside may name anything, a released or a
// foreign object included, so they are only ever compared, never followed.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include <unknwn.h>

namespace winlayer::ddraw {

template <class Owner>
class LiveObjects {
 public:
  void add(const IUnknown* key, Owner* owner) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(key, owner);
  }

  void remove(const Owner* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [owner](const auto& entry) { return entry.second == owner; });
  }

  Owner* find(const IUnknown* key) {
    std::lock_guard lock(mutex_);
    for (const auto& [known, owner] : entries_) {
      if (known == key) {
        return owner;
      }
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<const IUnknown*, Owner*>> entries_;
};

}  // namespace winlayer::ddraw
