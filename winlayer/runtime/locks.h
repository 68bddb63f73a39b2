// Mutexes the compiler checks. Built with clang's -Wthread-safety (the
// host-clang preset), touching a field marked GUARDED_BY(m) without m held,
// calling a helper marked REQUIRES(m) without it, or taking two mutexes
// against their declared order (ACQUIRED_BEFORE/AFTER) is an error; other
// compilers see a plain std::mutex. winlayer/README.md lists the layer's
// threads and the order of its locks.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define WINLAYER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WINLAYER_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) WINLAYER_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY WINLAYER_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) WINLAYER_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) WINLAYER_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) WINLAYER_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) WINLAYER_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) WINLAYER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WINLAYER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WINLAYER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) WINLAYER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) WINLAYER_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS WINLAYER_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace winlayer {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // The mutex itself, for a condition variable's wait (MutexLock::native).
  std::mutex& native() { return mutex_; }

  // Tells the analysis that the caller holds the mutex, where it cannot
  // follow the lock: in a lambda run within the locked call.
  void assertHeld() const WINLAYER_THREAD_ANNOTATION(assert_capability(this)) {}

 private:
  std::mutex mutex_;
};

// Holds the mutex for its scope; a condition variable waits on native(),
// which gives the mutex up during the wait and holds it again after.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex up before the scope ends, and takes it again.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  // Gives the mutex up, then wakes the threads waiting on changed: a
  // thread woken while the mutex is still held would only wait for it
  // again (on a busy or a single core, two more switches for every frame
  // and every packet passed on).
  void unlockAndNotifyAll(std::condition_variable& changed) RELEASE() {
    lock_.unlock();
    changed.notify_all();
  }

  std::unique_lock<std::mutex>& native() { return lock_; }

  // In a helper the lock is handed to (MutexLock&; the helper REQUIRES the
  // mutex), which gives the mutex up for a while, or for good before it
  // returns: the analysis cannot follow a lock into a function, and takes
  // the mutex as held there throughout.
  void unlockInHelper() { lock_.unlock(); }
  void lockInHelper() { lock_.lock(); }
  void unlockAndNotifyAllInHelper(std::condition_variable& changed) {
    lock_.unlock();
    changed.notify_all();
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace winlayer
