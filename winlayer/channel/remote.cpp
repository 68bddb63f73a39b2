// Asking other processes' endpoints: to find a window, to post to one.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "channel.h"
#include "directory.h"
#include "protocol.h"

namespace winlayer::channel {
namespace {

// RemoteHandle packs a process id into the upper 32 bits and the window into the lower 32, so a
// narrower HWND would lose the process.
static_assert(sizeof(HWND) == 8, "a remote handle needs 64 bits");

// How long an endpoint may take to answer. Its own thread answers, however
// busy the process is; only a stopped process keeps it waiting.
constexpr int kReplyWaitMs = 2000;

// Gone covers a path that cannot be an address and a failed connect; NoAnswer covers the rest,
// from a socket that could not be made to a late or malformed reply.
enum class Outcome { Answered, Gone, NoAnswer };

struct Peer {
  long pid;
  std::string path;
  // Modification time of the socket file, by which Peers sorts.
  timespec changed;
};

constexpr int kProcessShift = kWindowBits + kLifeBits;

HWND RemoteHandle(long pid, std::uint64_t lifeWindow) {
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(pid) << kProcessShift) | lifeWindow);
}

long ProcessOf(HWND hwnd) {
  return static_cast<long>(reinterpret_cast<std::uintptr_t>(hwnd) >> kProcessShift);
}

std::uint64_t LifeWindowOf(HWND hwnd) {
  return reinterpret_cast<std::uintptr_t>(hwnd) & ((std::uint64_t{1} << kProcessShift) - 1);
}

// An endpoint nobody listens at any more is a dead process's: it goes.
void RemoveIfDead(const std::string& path, int error) {
  // Only a refused connection counts as proof of death; a full backlog or a missing file fails
  // with another error and removes nothing. lstat does not follow links, so a symbolic link or an
  // ordinary file at this path stays.
  struct stat status {};
  if (error == ECONNREFUSED && lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
    unlink(path.c_str());
  }
}

Outcome Ask(const std::string& path, const Request& request, Reply& reply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return Outcome::Gone;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Not blocking: a stopped process's endpoint, its backlog full, would
  // hold connect() for as long as it stays stopped.
  int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connection < 0) {
    return Outcome::NoAnswer;
  }
  Outcome outcome = Outcome::NoAnswer;
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A full backlog is a busy endpoint, not a dead one.
    if (errno != EAGAIN) {
      RemoveIfDead(path, errno);
      outcome = Outcome::Gone;
    }
  } else if (send(connection, &request, sizeof(request), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(sizeof(request))) {
    pollfd wait{connection, POLLIN, 0};
    if (poll(&wait, 1, kReplyWaitMs) > 0 &&
        recv(connection, &reply, sizeof(reply), MSG_DONTWAIT) ==
            static_cast<ssize_t>(sizeof(reply)) &&
        reply.magic == kReplyMagic) {
      outcome = Outcome::Answered;
    }
  }
  close(connection);
  return outcome;
}

// The other processes' endpoints in a directory.
void AddPeers(const std::string& directory, std::vector<Peer>& peers) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    struct stat status {};
    std::string path = EndpointPath(directory, pid);
    if (pid <= 0 || *end != '\0' || pid == getpid() || path != directory + "/" + entry->d_name ||
        lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
      continue;
    }
    peers.push_back({pid, path, status.st_mtim});
  }
  closedir(listing);
}

// The other processes' endpoints, the newest first.
std::vector<Peer> Peers() {
  std::vector<Peer> peers;
  for (const std::string& directory : EndpointDirectories()) {
    AddPeers(directory, peers);
  }
  std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
    return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec > b.changed.tv_sec
                                                : a.changed.tv_nsec > b.changed.tv_nsec;
  });
  return peers;
}

// Copies a name into a request; false when it does not fit.
bool PutName(char (&field)[kNameBytes], LPCSTR name) {
  // The NUL has to fit as well: 255 characters are accepted, 256 are not.
  std::size_t length = std::strlen(name);
  if (length >= kNameBytes) {
    return false;
  }
  std::memcpy(field, name, length + 1);
  return true;
}

// Zeroing the whole record leaves names that are not given as empty, terminated strings, which
// IsWellFormed demands even of those, and sends no stray stack bytes to the other process.
Request NewRequest(RequestKind kind) {
  Request request{};
  request.magic = kRequestMagic;
  request.kind = kind;
  return request;
}

}  // namespace

bool IsRemoteHandle(HWND hwnd) {
  long pid = ProcessOf(hwnd);
  return pid != 0 && pid != getpid();
}

HWND FindRemoteWindow(LPCSTR className, LPCSTR title, bool& unanswered) {
  unanswered = false;
  // A class atom names a class of this process only.
  if (className != nullptr && IS_INTRESOURCE(className)) {
    return nullptr;
  }
  Request request = NewRequest(RequestKind::Find);
  if ((className != nullptr && !PutName(request.className, className)) ||
      (title != nullptr && !PutName(request.title, title))) {
    return nullptr;
  }
  request.names = (className != nullptr ? kHasClassName : 0) | (title != nullptr ? kHasTitle : 0);
  for (const Peer& peer : Peers()) {
    Reply reply{};
    Outcome outcome = Ask(peer.path, request, reply);
    unanswered |= outcome == Outcome::NoAnswer;
    if (outcome == Outcome::Answered && reply.status == Status::Done &&
        (reply.window & kWindowMask) != 0 && (reply.window >> kProcessShift) == 0 &&
        (static_cast<std::uint64_t>(peer.pid) >> (64 - kProcessShift)) == 0) {
      return RemoteHandle(peer.pid, reply.window);
    }
  }
  return nullptr;
}

PostResult PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsCrossable(message)) {
    return PostResult::NotCrossable;
  }
  Request request = NewRequest(RequestKind::Post);
  request.window = LifeWindowOf(hwnd);
  request.message = message;
  request.wParam = wParam;
  request.lParam = lParam;
  // The process listens in one of the directories.
  for (const std::string& directory : EndpointDirectories()) {
    Reply reply{};
    switch (Ask(EndpointPath(directory, ProcessOf(hwnd)), request, reply)) {
      case Outcome::Gone:
        continue;
      case Outcome::NoAnswer:
        return PostResult::Unanswered;
      case Outcome::Answered:
        break;
    }
    switch (reply.status) {
      case Status::Done:
        return PostResult::Posted;
      case Status::NotCrossable:
        return PostResult::NotCrossable;
      case Status::QueueFull:
        return PostResult::QueueFull;
      case Status::NoWindow:
        break;
    }
    return PostResult::NoWindow;
  }
  return PostResult::NoWindow;
}

}  // namespace winlayer::channel
