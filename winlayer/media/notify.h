// Telling the threads waiting on a condition once the lock is given up.
#pragma once

#include <condition_variable>
#include <mutex>

namespace winlayer::media {

// A thread woken while the lock is still held would only wait for it again:
// on a busy or a single core, two more switches for every frame and every
// packet passed on. The lock is left unlocked.
inline void NotifyUnlocked(std::unique_lock<std::mutex>& lock, std::condition_variable& changed) {
  lock.unlock();
  changed.notify_all();
}

}  // namespace winlayer::media
