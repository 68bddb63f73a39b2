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

// Process 0x1234 and window 0x10 give 0x0000123400000010. The window must fit in 32 bits, since
// higher bits would be ORed into the process id; FindRemoteWindow checks this before calling.
HWND RemoteHandle(long pid, std::uint64_t window) {
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(pid) << 32) | window);
}

// Gives 0 for a handle whose upper half is empty, which IsRemoteHandle takes as a local one.
long ProcessOf(HWND hwnd) {
  return static_cast<long>(reinterpret_cast<std::uintptr_t>(hwnd) >> 32);
}

std::uint64_t WindowOf(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu; }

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
  // The terminating NUL needs a byte too, so a path exactly as long as sun_path is already too
  // long.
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
    // errno is handed over at once, before another system call such as close() can overwrite it.
    RemoveIfDead(path, errno);
    outcome = Outcome::Gone;
  } else if (send(connection, &request, sizeof(request), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(sizeof(request))) {
    // SOCK_SEQPACKET keeps record boundaries, so one recv yields one whole reply. A timeout, a
    // closed connection, a different size or a wrong magic all leave the outcome at NoAnswer.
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

// The other processes' endpoints, the newest first.
std::vector<Peer> Peers(const std::string& directory) {
  std::vector<Peer> peers;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    return peers;
  }
  while (const dirent* entry = readdir(listing)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    struct stat status {};
    std::string path = EndpointPath(directory, pid);
    // strtol is lenient: "+7" parses as 7 and "." as 0. Comparing the rebuilt path with the
    // entry's own name admits only the spelling EndpointPath produces, which PostRemoteMessage
    // later derives again from the handle. This process is skipped, so it never asks itself.
    if (pid <= 0 || *end != '\0' || pid == getpid() || path != directory + "/" + entry->d_name ||
        lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
      continue;
    }
    peers.push_back({pid, path, status.st_mtim});
  }
  closedir(listing);
  // Nanoseconds decide between endpoints changed within the same second.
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

// Asks the peers one after another, newest endpoint first, and stops at the first that reports a
// window. A peer that is dead, silent or without a match just passes the search on, though a
// silent one can cost the full kReplyWaitMs.
HWND FindRemoteWindow(LPCSTR className, LPCSTR title) {
  // A class atom names a class of this process only.
  if (className != nullptr && IS_INTRESOURCE(className)) {
    return nullptr;
  }
  Request request = NewRequest(RequestKind::Find);
  // A name too long for its field ends the search rather than being cut short, as a shortened name
  // could match the wrong window.
  if ((className != nullptr && !PutName(request.className, className)) ||
      (title != nullptr && !PutName(request.title, title))) {
    return nullptr;
  }
  // The bits tell a null name, which matches any window, from an empty one, which is sent as a
  // name to match.
  request.names = (className != nullptr ? kHasClassName : 0) | (title != nullptr ? kHasTitle : 0);
  std::optional<std::string> directory = EndpointDirectory();
  if (!directory) {
    return nullptr;
  }
  for (const Peer& peer : Peers(*directory)) {
    Reply reply{};
    // A window of 0 or one wider than 32 bits is refused even in an answered reply, because
    // RemoteHandle could not encode it.
    if (Ask(peer.path, request, reply) == Outcome::Answered && reply.status == Status::Done &&
        reply.window != 0 && (reply.window >> 32) == 0) {
      return RemoteHandle(peer.pid, reply.window);
    }
  }
  return nullptr;
}

// Messages that are not crossable are turned down before any connection is made. The endpoint may
// still refuse one itself, and its status is translated below.
PostResult PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsCrossable(message)) {
    return PostResult::NotCrossable;
  }
  std::optional<std::string> directory = EndpointDirectory();
  if (!directory) {
    return PostResult::NoWindow;
  }
  Request request = NewRequest(RequestKind::Post);
  // The process half is stripped: it selects the endpoint's path, and IsWellFormed rejects a Post
  // whose window has upper bits set.
  request.window = WindowOf(hwnd);
  request.message = message;
  request.wParam = wParam;
  request.lParam = lParam;
  Reply reply{};
  if (Ask(EndpointPath(*directory, ProcessOf(hwnd)), request, reply) != Outcome::Answered) {
    return PostResult::NoWindow;
  }
  switch (reply.status) {
    case Status::Done:
      return PostResult::Posted;
    case Status::NotCrossable:
      return PostResult::NotCrossable;
    case Status::NoWindow:
      break;
  }
  return PostResult::NoWindow;
}

}  // namespace winlayer::channel
