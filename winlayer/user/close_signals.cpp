// TERM, INT and HUP ask the program to close, as closing its window does:
// the close request goes to the window the device shows, whose procedure
// ends the program its own way. With no window to close the signal has its
// usual effect, and so has a further one, so that a program that does not
// close can still be ended.
#include <signal.h>

#include <atomic>
#include <mutex>

#include "window_ops.h"

namespace winlayer::user {
namespace {

// The signal that asked, 0 when none has.
std::atomic<int> closeAsked{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void AskToClose(int signal) { closeAsked = signal; }

}  // namespace

void WatchCloseSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = AskToClose;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // A signal ignored (as a starter may leave it) or handled by the
      // program itself stays so.
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
        sigaction(signal, &action, nullptr);
      }
    }
  });
}

int TakeCloseSignal() { return closeAsked.exchange(0); }

void EndBySignal(int signal) {
  // The handler was reset as it ran: the signal now has its usual effect.
  raise(signal);
}

}  // namespace winlayer::user
