#include "message_box.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace winlayer::video::sdl {
namespace {

// Whether this thread shows a box: the process SDL forks for it from here
// is the box's.
thread_local bool showingBox = false;
// The program's process id, the box process's parent.
pid_t boxParent = 0;

// A box's process ends with the program, however the program ends (killed
// by a signal, its threads gone without a word): left alone it would stay
// on the screen and hold what it inherited.
void EndWithParent() {
  if (!showingBox) {
    return;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != boxParent) {
    _exit(1);  // the parent went before the line above
  }
}

void WatchBoxProcesses() {
  static std::once_flag once;
  std::call_once(once, [] {
    boxParent = getpid();
    pthread_atfork(nullptr, nullptr, EndWithParent);
  });
}

Uint32 IconFlags(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      return SDL_MESSAGEBOX_ERROR;
    case MB_ICONWARNING:
      return SDL_MESSAGEBOX_WARNING;
    case MB_ICONINFORMATION:
    case MB_ICONQUESTION:
      return SDL_MESSAGEBOX_INFORMATION;
    default:
      return 0;
  }
}

}  // namespace

BoxWorker::BoxWorker(const MessageBoxRequest& request, Uint32 wakeEvent)
    : shared_(std::make_shared<Shared>()) {
  WatchBoxProcesses();
  thread_ = std::thread([shared = shared_, request, wakeEvent] {
    showingBox = true;
    shared->thread = static_cast<pid_t>(syscall(SYS_gettid));
    shared->answer = Show(request);
    shared->done = true;
    SDL_Event wake{};
    wake.type = wakeEvent;
    SDL_PushEvent(&wake);
  });
}

BoxWorker::~BoxWorker() {
  if (thread_.joinable()) {
    // Only a box given up and still on the screen gets here, as the
    // process ends; the thread keeps what it uses alive.
    thread_.detach();
  }
}

void BoxWorker::dismiss() {
  pid_t thread = shared_->thread;
  if (thread == 0) {
    return;
  }
  std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
  for (pid_t child; children >> child;) {
    kill(child, SIGKILL);
  }
}

int BoxWorker::Show(const MessageBoxRequest& request) {
  const ButtonSet& set = ButtonsOf(request.type);
  std::size_t defaultIndex = set.defaultIndex(request.type);
  std::vector<SDL_MessageBoxButtonData> buttons;
  for (std::size_t i = 0; i < set.buttons.size(); ++i) {
    Uint32 flags = (i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0) |
                   (set.buttons[i].id == set.escape ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0);
    buttons.push_back({flags, set.buttons[i].id, set.buttons[i].text});
  }
  SDL_MessageBoxData data{IconFlags(request.type) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                          nullptr,
                          request.caption.c_str(),
                          request.text.c_str(),
                          static_cast<int>(buttons.size()),
                          buttons.data(),
                          nullptr};
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    std::fprintf(stderr, "winlayer: cannot show the message box \"%s\": %s\n",
                 request.caption.c_str(), SDL_GetError());
    return 0;
  }
  return pressed >= 0 ? pressed : set.escape;
}

}  // namespace winlayer::video::sdl
