// This process's endpoint: a thread that answers the other processes'
// requests, one connection at a time. It sleeps in poll() until one comes,
// so it costs nothing while nobody asks.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "channel.h"
#include "directory.h"
#include "protocol.h"
#include "runtime/lifecycle.h"
#include "runtime/locks.h"

namespace winlayer::channel {
namespace {

// How long a connection may take to send its request.
constexpr int kRequestWaitMs = 1000;

class Endpoint {
 public:
  // Listens at path unless it already does.
  void listenAt(const std::string& path);
  void stop();
  // fork() copies the descriptors but not the thread: the child forgets
  // them, and the endpoint file stays the parent's.
  void forgetInChild();

  // Held while a request is acted on, and across fork() (taken in one fork
  // hook, given up in the others, which the analysis cannot follow); it
  // guards no field.
  std::mutex handling;

 private:
  static void* Run(void* self);
  void serve(int connection);
  void start(const std::string& path) REQUIRES(mutex_);

  Mutex mutex_;
  std::string path_ GUARDED_BY(mutex_);
  // Made before the thread starts and closed after it ends, both with the
  // mutex held; the thread reads them without.
  int listening_ = -1;
  int stopPipe_[2] = {-1, -1};
  pthread_t thread_ GUARDED_BY(mutex_){};
  bool running_ GUARDED_BY(mutex_) = false;
};

Endpoint& TheEndpoint() {
  // Never destroyed: the process's exit stops it (StopServing).
  static Endpoint* endpoint = new Endpoint;
  return *endpoint;
}

void CloseDescriptor(int& descriptor) {
  if (descriptor >= 0) {
    close(descriptor);
    descriptor = -1;
  }
}

// Bound under a name of its own and listening before it takes the
// endpoint's name: a process that finds an endpoint it cannot connect to
// takes it for a dead one's and removes it.
int ListeningSocket(const std::string& path) {
  std::string unready = path + ".new";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (unready.size() >= sizeof(address.sun_path)) {
    return -1;
  }
  std::memcpy(address.sun_path, unready.c_str(), unready.size() + 1);
  int descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    return -1;
  }
  unlink(unready.c_str());
  // What is at path is the endpoint of a process that had this id and died.
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(descriptor, 16) != 0 || rename(unready.c_str(), path.c_str()) != 0) {
    close(descriptor);
    unlink(unready.c_str());
    return -1;
  }
  return descriptor;
}

Reply Answer(const Request& request) {
  Reply reply{kReplyMagic, Status::Done, 0};
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.window));
  if (request.kind == RequestKind::Find) {
    HWND found = TheInbound().findTopLevelWindow(
        (request.names & kHasClassName) != 0 ? request.className : nullptr,
        (request.names & kHasTitle) != 0 ? request.title : nullptr);
    reply.window = reinterpret_cast<std::uintptr_t>(found);
    reply.status = found != nullptr ? Status::Done : Status::NoWindow;
  } else if (!IsCrossable(request.message)) {
    reply.status = Status::NotCrossable;
  } else if (!TheInbound().postToQueue(window, request.message, static_cast<WPARAM>(request.wParam),
                                       static_cast<LPARAM>(request.lParam))) {
    reply.status = Status::NoWindow;
  }
  return reply;
}

bool FromThisUser(int connection) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof(peer) && peer.uid == geteuid();
}

void Endpoint::serve(int connection) {
  if (!FromThisUser(connection)) {
    return;
  }
  pollfd waits[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  if (poll(waits, 2, kRequestWaitMs) <= 0 || (waits[0].revents & POLLIN) == 0) {
    return;
  }
  // One byte more than a request, so that a longer record shows as such.
  union {
    Request request;
    char bytes[sizeof(Request) + 1];
  } received{};
  ssize_t size = recv(connection, received.bytes, sizeof(received.bytes), MSG_DONTWAIT);
  if (size < 0 || !IsWellFormed(received.request, static_cast<std::size_t>(size))) {
    return;
  }
  Reply reply{};
  {
    std::lock_guard lock(handling);
    reply = Answer(received.request);
  }
  send(connection, &reply, sizeof(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void* Endpoint::Run(void* self) {
  Endpoint& endpoint = *static_cast<Endpoint*>(self);
  for (;;) {
    pollfd waits[2] = {{endpoint.listening_, POLLIN, 0}, {endpoint.stopPipe_[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      continue;  // EINTR
    }
    if (waits[1].revents != 0) {
      return nullptr;
    }
    int connection = accept4(endpoint.listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      endpoint.serve(connection);
      close(connection);
    }
  }
}

// Without a socket or a thread the process's windows stay its own.
void Endpoint::start(const std::string& path) {
  listening_ = ListeningSocket(path);
  if (listening_ < 0) {
    return;
  }
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    CloseDescriptor(listening_);
    unlink(path.c_str());
    return;
  }
  // The program's signals stay with its own threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  running_ = pthread_create(&thread_, nullptr, &Endpoint::Run, this) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!running_) {
    CloseDescriptor(listening_);
    CloseDescriptor(stopPipe_[0]);
    CloseDescriptor(stopPipe_[1]);
    unlink(path.c_str());
    return;
  }
  path_ = path;
}

void Endpoint::listenAt(const std::string& path) {
  {
    MutexLock lock(mutex_);
    if (running_ && path_ == path) {
      return;
    }
  }
  stop();
  MutexLock lock(mutex_);
  start(path);
}

void Endpoint::stop() {
  MutexLock lock(mutex_);
  if (!running_) {
    return;
  }
  char byte = 0;
  ssize_t written = write(stopPipe_[1], &byte, 1);
  (void)written;  // the pipe is empty: the byte goes in
  pthread_join(thread_, nullptr);
  running_ = false;
  CloseDescriptor(listening_);
  CloseDescriptor(stopPipe_[0]);
  CloseDescriptor(stopPipe_[1]);
  unlink(path_.c_str());
  path_.clear();
}

// The child's one thread: a copy of the mutex may be held by a thread of
// the parent's that the child does not have.
void Endpoint::forgetInChild() NO_THREAD_SAFETY_ANALYSIS {
  running_ = false;
  CloseDescriptor(listening_);
  CloseDescriptor(stopPipe_[0]);
  CloseDescriptor(stopPipe_[1]);
  path_.clear();
}

void BeforeFork() { TheEndpoint().handling.lock(); }
void AfterForkInParent() { TheEndpoint().handling.unlock(); }
void AfterForkInChild() {
  TheEndpoint().handling.unlock();
  TheEndpoint().forgetInChild();
}

// Once: the process's exit stops the endpoint before what its requests
// reach goes (lifecycle::EndpointStarting).
void RegisterProcessHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    TheEndpoint();
    lifecycle::EndpointStarting();
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  });
}

}  // namespace

void Listen() {
  std::optional<std::string> directory = EndpointDirectory();
  if (!directory) {
    TheEndpoint().stop();
    return;
  }
  RegisterProcessHooks();
  TheEndpoint().listenAt(EndpointPath(*directory, getpid()));
}

void StopServing() { TheEndpoint().stop(); }

}  // namespace winlayer::channel
