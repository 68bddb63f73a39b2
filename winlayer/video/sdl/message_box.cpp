#include "message_box.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "box_process.h"

namespace winlayer::video::sdl {
namespace {

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Starts the program's executable afresh in the box's mode, talking on
// channel: its process id, or 0 and why not.
pid_t StartBoxProcess(int channel, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The standard streams and the channel, none of the program's others.
  posix_spawn_file_actions_adddup2(&actions, channel, kBoxChannel);
  posix_spawn_file_actions_addclosefrom_np(&actions, kBoxChannel + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // No signal blocked, as in a program just started, whichever thread
  // shows the box.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  char* arguments[] = {program_invocation_name, const_cast<char*>(kBoxModeArgument), nullptr};
  pid_t process = 0;
  int error = posix_spawn(&process, "/proc/self/exe", &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    why = Failed("cannot start its process", error);
    return 0;
  }
  return process;
}

// How a box's process that gave no answer ended.
std::string HowItEnded(const siginfo_t& ended) {
  if (ended.si_code == CLD_EXITED) {
    return "its process ended with status " + std::to_string(ended.si_status) +
           " without an answer";
  }
  const char* name = sigabbrev_np(ended.si_status);
  if ((ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) && name != nullptr) {
    return std::string("its process was ended by SIG") + name;
  }
  return "its process ended without an answer";
}

}  // namespace

BoxWorker::BoxWorker(const MessageBoxRequest& request, Uint32 wakeEvent)
    : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([shared = shared_, request, wakeEvent] {
    shared->answer = Show(*shared, request);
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
  MutexLock lock(shared_->mutex);
  shared_->givenUp = true;
  if (shared_->process != 0) {
    kill(shared_->process, SIGKILL);
  }
}

void BoxWorker::Watch(Shared& shared, pid_t process) {
  MutexLock lock(shared.mutex);
  shared.process = process;
  if (shared.givenUp) {
    kill(process, SIGKILL);
  }
}

siginfo_t BoxWorker::Reap(Shared& shared, pid_t process) {
  // Waited for but left unreaped, its id cannot go to another process
  // before dismiss() stops sending to it.
  siginfo_t ended{};
  while (waitid(P_PID, process, &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    MutexLock lock(shared.mutex);
    shared.process = 0;
  }
  while (waitpid(process, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ended;
}

BoxReply BoxWorker::Ask(Shared& shared, const MessageBoxRequest& request) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    return {0, Failed("no socket for its process", errno)};
  }
  BoxReply reply;
  pid_t process = StartBoxProcess(channel[1], reply.error);
  close(channel[1]);
  if (process != 0) {
    Watch(shared, process);
    bool answered = SendBoxRequest(channel[0], request) && ReadBoxReply(channel[0], reply);
    siginfo_t ended = Reap(shared, process);
    if (!answered) {
      reply = {0, HowItEnded(ended)};
    }
  }
  close(channel[0]);
  return reply;
}

int BoxWorker::Show(Shared& shared, const MessageBoxRequest& request) {
  BoxReply reply = Ask(shared, request);
  bool givenUp = false;
  {
    MutexLock lock(shared.mutex);
    givenUp = shared.givenUp;
  }
  if (givenUp) {
    return 0;  // nobody waits for its answer, or for why it had none
  }
  if (reply.answer == 0) {
    std::fprintf(stderr, "winlayer: cannot show the message box \"%s\": %s\n",
                 request.caption.c_str(), reply.error.c_str());
  }
  return reply.answer;
}

}  // namespace winlayer::video::sdl
