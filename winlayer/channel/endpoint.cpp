// This process's endpoint: a thread that answers the other processes'
// requests. It sleeps in poll() until one comes, so it costs nothing while
// nobody asks. Connections are served side by side, each given a short while
// to send its request, so that no client can hold the endpoint for others.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "channel.h"
#include "directory.h"
#include "protocol.h"
#include "runtime/lifecycle.h"
#include "runtime/locks.h"

namespace winlayer::channel {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may take to send its request: the layer's own
// clients send it as they connect.
constexpr std::chrono::milliseconds kRequestWait{200};
// Connections waiting for their request at once; beyond, the one that has
// waited longest gives way.
constexpr std::size_t kMaxWaiting = 64;
// Connections the kernel holds before they are taken, as many as it allows:
// every one is taken at once, and so many clients at one moment do not find
// the endpoint full.
constexpr int kBacklog = SOMAXCONN;
// Out of descriptors (or memory), the endpoint leaves the pending
// connections where they are this long before trying again, instead of
// being woken for them at once.
constexpr std::chrono::milliseconds kOutOfResourcesWait{100};

// The socket file the endpoint made: only that file is removed at the end,
// never another that has since taken its name.
struct OwnFile {
  char path[sizeof(sockaddr_un::sun_path)] = {};
  dev_t device = 0;
  ino_t inode = 0;
  pid_t owner = 0;  // a forked child's copy is not its own

  bool take(const std::string& name) {
    struct stat status {};
    if (name.size() >= sizeof(path) || lstat(name.c_str(), &status) != 0) {
      return false;
    }
    std::memcpy(path, name.c_str(), name.size() + 1);
    device = status.st_dev;
    inode = status.st_ino;
    owner = getpid();
    return true;
  }

  // Calls only what a signal handler may.
  void remove() {
    struct stat status {};
    if (owner == getpid() && path[0] != '\0' && lstat(path, &status) == 0 &&
        S_ISSOCK(status.st_mode) && status.st_dev == device && status.st_ino == inode) {
      unlink(path);
    }
    path[0] = '\0';
  }
};

class Endpoint {
 public:
  // Listens at path unless it already does; what went wrong otherwise, ""
  // when it listens.
  std::string listenAt(const std::string& path);
  void stop();
  // fork() copies the descriptors but not the thread: the child forgets
  // them, and the endpoint file stays the parent's.
  void forgetInChild();
  // At a quick exit: the mutex may be held by a thread that is gone.
  void removeFileInHaste() NO_THREAD_SAFETY_ANALYSIS { file_.remove(); }

  // Held while a request is acted on, and across fork() (taken in one fork
  // hook, given up in the others, which the analysis cannot follow); it
  // guards no field.
  std::mutex handling;

 private:
  struct Waiting {
    int connection;
    Clock::time_point deadline;
  };

  static void* Run(void* self);
  void serveUntilStopped();
  int pollTimeout(Clock::time_point now) const;
  void acceptAll(Clock::time_point now);
  void admit(int connection, Clock::time_point now);
  std::string start(const std::string& path) REQUIRES(mutex_);

  Mutex mutex_;
  std::string path_ GUARDED_BY(mutex_);
  // Read without the mutex at a quick exit (removeFileInHaste).
  OwnFile file_ GUARDED_BY(mutex_);
  // Made before the thread starts and closed after it ends, both with the
  // mutex held; the thread reads them without.
  int listening_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint64_t life_ = 0;
  pthread_t thread_ GUARDED_BY(mutex_){};
  bool running_ GUARDED_BY(mutex_) = false;

  // The endpoint thread's own (and the forked child's, which has no other).
  std::vector<Waiting> waiting_;
  Clock::time_point acceptAgainAt_{};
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

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Bound under a name of its own and listening before it takes the
// endpoint's name: a process that finds an endpoint it cannot connect to
// takes it for a dead one's and removes it.
int ListeningSocket(const std::string& path, std::string& why) {
  std::string unready = path + ".new";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (unready.size() >= sizeof(address.sun_path)) {
    why = "the path is too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, unready.c_str(), unready.size() + 1);
  int descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    why = Failed("socket");
    return -1;
  }
  unlink(unready.c_str());
  // What is at path is the endpoint of a process that had this id and died.
  bool ready = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
               (why = Failed("bind"), false);
  ready = ready && (listen(descriptor, kBacklog) == 0 || (why = Failed("listen"), false));
  ready = ready && (rename(unready.c_str(), path.c_str()) == 0 || (why = Failed("rename"), false));
  if (!ready) {
    close(descriptor);
    unlink(unready.c_str());
    return -1;
  }
  return descriptor;
}

std::uint64_t NewLife() {
  std::uint64_t life = 0;
  if (getrandom(&life, sizeof(life), 0) != static_cast<ssize_t>(sizeof(life))) {
    life = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^ getpid();
  }
  return life & kLifeMask;
}

Reply Answer(const Request& request, std::uint64_t life) {
  Reply reply{kReplyMagic, Status::Done, 0};
  if (request.kind == RequestKind::Find) {
    HWND found = TheInbound().findTopLevelWindow(
        (request.names & kHasClassName) != 0 ? request.className : nullptr,
        (request.names & kHasTitle) != 0 ? request.title : nullptr);
    auto handle = reinterpret_cast<std::uintptr_t>(found);
    // A window beyond what a handle of another process holds is not reached.
    bool reachable = found != nullptr && (handle & ~kWindowMask) == 0;
    reply.window = reachable ? LifeWindow(life, handle) : 0;
    reply.status = reachable ? Status::Done : Status::NoWindow;
    return reply;
  }
  if (!IsCrossable(request.message)) {
    reply.status = Status::NotCrossable;
    return reply;
  }
  // A handle of an earlier process that had this id names none of ours.
  if ((request.window >> kWindowBits) != life) {
    reply.status = Status::NoWindow;
    return reply;
  }
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.window & kWindowMask));
  switch (TheInbound().postToQueue(window, request.message, static_cast<WPARAM>(request.wParam),
                                   static_cast<LPARAM>(request.lParam))) {
    case ERROR_SUCCESS:
      break;
    case ERROR_NOT_ENOUGH_QUOTA:
      reply.status = Status::QueueFull;
      break;
    default:
      reply.status = Status::NoWindow;
      break;
  }
  return reply;
}

bool FromThisUser(int connection) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof(peer) && peer.uid == geteuid();
}

enum class Served { Done, NothingYet };

// Answers the request waiting on the connection; NothingYet when none has
// come yet. A malformed one is dropped unanswered.
Served Serve(Endpoint& endpoint, int connection, std::uint64_t life) {
  // One byte more than a request, so that a longer record shows as such.
  union {
    Request request;
    char bytes[sizeof(Request) + 1];
  } received{};
  ssize_t size = recv(connection, received.bytes, sizeof(received.bytes), MSG_DONTWAIT);
  if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return Served::NothingYet;
  }
  if (size < 0 || !IsWellFormed(received.request, static_cast<std::size_t>(size))) {
    return Served::Done;
  }
  Reply reply{};
  {
    std::lock_guard lock(endpoint.handling);
    reply = Answer(received.request, life);
  }
  send(connection, &reply, sizeof(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  return Served::Done;
}

}  // namespace

void* Endpoint::Run(void* self) {
  static_cast<Endpoint*>(self)->serveUntilStopped();
  return nullptr;
}

int Endpoint::pollTimeout(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Waiting& waiting : waiting_) {
    next = std::min(next, waiting.deadline);
  }
  if (acceptAgainAt_ > now) {
    next = std::min(next, acceptAgainAt_);
  }
  if (next == Clock::time_point::max()) {
    return -1;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<decltype(wait)>(wait, 0));
}

void Endpoint::serveUntilStopped() {
  std::vector<pollfd> waits;
  for (;;) {
    Clock::time_point now = Clock::now();
    bool accepting = now >= acceptAgainAt_;
    waits.assign({{stopPipe_[0], POLLIN, 0}, {accepting ? listening_ : -1, POLLIN, 0}});
    for (const Waiting& waiting : waiting_) {
      waits.push_back({waiting.connection, POLLIN, 0});
    }
    if (poll(waits.data(), waits.size(), pollTimeout(now)) < 0 && errno != EINTR) {
      // Out of memory for the wait, say: the waiting connections go, and the
      // endpoint tries again in a while, still stoppable meanwhile.
      for (Waiting& waiting : waiting_) {
        close(waiting.connection);
      }
      waiting_.clear();
      acceptAgainAt_ = Clock::now() + kOutOfResourcesWait;
      continue;
    }
    if (waits[0].revents != 0) {
      for (Waiting& waiting : waiting_) {
        close(waiting.connection);
      }
      waiting_.clear();
      return;
    }
    now = Clock::now();
    // The waiting connections first: those accepted below are served as
    // they are taken.
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& waiting = waiting_[i];
      bool answered =
          waits[i + 2].revents != 0 && Serve(*this, waiting.connection, life_) == Served::Done;
      if (answered || now >= waiting.deadline) {
        close(waiting.connection);
      } else {
        still.push_back(waiting);
      }
    }
    waiting_ = std::move(still);
    if (accepting && waits[1].revents != 0) {
      acceptAll(now);
    }
  }
}

void Endpoint::acceptAll(Clock::time_point now) {
  for (;;) {
    int connection = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      admit(connection, now);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      acceptAgainAt_ = now + kOutOfResourcesWait;
    }
    if (errno != EINTR && errno != ECONNABORTED) {
      return;
    }
  }
}

void Endpoint::admit(int connection, Clock::time_point now) {
  if (!FromThisUser(connection) || Serve(*this, connection, life_) == Served::Done) {
    close(connection);
    return;
  }
  if (waiting_.size() >= kMaxWaiting) {
    auto oldest = std::min_element(
        waiting_.begin(), waiting_.end(),
        [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
    close(oldest->connection);
    waiting_.erase(oldest);
  }
  waiting_.push_back({connection, now + kRequestWait});
}

// Without a socket or a thread the process's windows stay its own.
std::string Endpoint::start(const std::string& path) {
  std::string why;
  listening_ = ListeningSocket(path, why);
  if (listening_ < 0) {
    return why;
  }
  if (!file_.take(path)) {
    why = Failed("lstat");
  } else if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    why = Failed("pipe");
  } else {
    life_ = NewLife();
    acceptAgainAt_ = {};
    // The program's signals stay with its own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int error = pthread_create(&thread_, nullptr, &Endpoint::Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    running_ = error == 0;
    why = running_ ? "" : std::string("thread: ") + std::strerror(error);
  }
  if (!running_) {
    CloseDescriptor(listening_);
    CloseDescriptor(stopPipe_[0]);
    CloseDescriptor(stopPipe_[1]);
    file_.remove();
    unlink(path.c_str());
    return why;
  }
  path_ = path;
  return "";
}

std::string Endpoint::listenAt(const std::string& path) {
  {
    MutexLock lock(mutex_);
    if (running_ && path_ == path) {
      return "";
    }
  }
  stop();
  MutexLock lock(mutex_);
  return start(path);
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
  file_.remove();
  path_.clear();
}

// The child's one thread: a copy of the mutex may be held by a thread of
// the parent's that the child does not have.
void Endpoint::forgetInChild() NO_THREAD_SAFETY_ANALYSIS {
  running_ = false;
  CloseDescriptor(listening_);
  CloseDescriptor(stopPipe_[0]);
  CloseDescriptor(stopPipe_[1]);
  for (Waiting& waiting : waiting_) {
    close(waiting.connection);
  }
  waiting_.clear();
  file_ = OwnFile{};
  path_.clear();
}

namespace {

void RemoveAtQuickExit() { TheEndpoint().removeFileInHaste(); }

void BeforeFork() { TheEndpoint().handling.lock(); }
void AfterForkInParent() { TheEndpoint().handling.unlock(); }
void AfterForkInChild() {
  TheEndpoint().handling.unlock();
  TheEndpoint().forgetInChild();
}

// Once: the process's exit stops the endpoint before what its requests
// reach goes (lifecycle::EndpointStarting); a quick exit (the X server
// gone) removes its file.
void RegisterProcessHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    TheEndpoint();
    lifecycle::EndpointStarting();
    std::at_quick_exit(RemoveAtQuickExit);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  });
}

// A line on stderr for every new reason the endpoint cannot be made: the
// program plays on, but no other program reaches its windows.
void Complain(const std::string& why) {
  struct Said {
    Mutex mutex;
    std::string last GUARDED_BY(mutex);
  };
  static Said said;
  MutexLock lock(said.mutex);
  if (why != said.last) {
    said.last = why;
    std::fprintf(stderr, "winlayer: other programs cannot reach this one's windows: %s\n",
                 why.c_str());
  }
}

}  // namespace

void Listen() {
  std::string why;
  std::vector<std::string> directories = EndpointDirectories(&why);
  if (directories.empty()) {
    TheEndpoint().stop();
    if (!why.empty()) {
      Complain("no private directory for its endpoint (" + why + ")");
    }
    return;
  }
  RegisterProcessHooks();
  std::string path = EndpointPath(directories.front(), getpid());
  why = TheEndpoint().listenAt(path);
  Complain(why.empty() ? "" : "no endpoint at " + path + " (" + why + ")");
}

void StopServing() { TheEndpoint().stop(); }

}  // namespace winlayer::channel
