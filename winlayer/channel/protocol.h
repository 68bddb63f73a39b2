// What processes of one user say to each other's endpoints: one request
// record per connection, answered by one reply record. Records have a fixed
// size; anything else is dropped unanswered.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace winlayer::channel {

constexpr std::uint32_t kRequestMagic = 0x57434c31;  // "WCL1"
constexpr std::uint32_t kReplyMagic = 0x57434c52;    // "WCLR"
// Room for a class name or a title and its terminating NUL.
constexpr std::size_t kNameBytes = 256;

enum class RequestKind : std::uint32_t {
  // The newest top-level window that matches the names given.
  Find = 1,
  // A message for the queue of the window named by handle.
  Post = 2,
};

// Which of the names a Find request gives; a name not given matches any.
constexpr std::uint32_t kHasClassName = 1;
constexpr std::uint32_t kHasTitle = 2;

// A handle of another process's window holds that process's id, the tag of
// its life (a random number its endpoint takes as it starts: a process that
// later gets the same id has another), and the window's own handle there.
// Process ids take at most 22 bits.
constexpr int kWindowBits = 24;
constexpr int kLifeBits = 18;
constexpr std::uint64_t kWindowMask = (std::uint64_t{1} << kWindowBits) - 1;
constexpr std::uint64_t kLifeMask = (std::uint64_t{1} << kLifeBits) - 1;

// The life tag and the window, as a request and a reply carry them.
constexpr std::uint64_t LifeWindow(std::uint64_t life, std::uint64_t window) {
  return life << kWindowBits | window;
}

struct Request {
  std::uint32_t magic;
  RequestKind kind;
  std::uint32_t names;
  std::uint32_t message;
  // Post: the window's life tag and handle (see LifeWindow).
  std::uint64_t window;
  std::uint64_t wParam;
  std::int64_t lParam;
  char className[kNameBytes];
  char title[kNameBytes];
};

enum class Status : std::uint32_t {
  Done = 0,
  // Find: no window matches; Post: the window has gone.
  NoWindow = 1,
  // Post: the message's parameters may be pointers.
  NotCrossable = 2,
  // Post: the window's queue holds as many posted messages as it may.
  QueueFull = 3,
};

struct Reply {
  std::uint32_t magic;
  Status status;
  // Find: the window found, with the life tag (see LifeWindow).
  std::uint64_t window;
};

// Messages whose parameters are plain numbers, the only ones another
// process may post.
inline bool IsCrossable(UINT message) {
  return message == WM_NULL || message == WM_CLOSE || message == WM_COMMAND || message >= WM_USER;
}

// Whether a record of this many bytes is a request the endpoint can act on.
bool IsWellFormed(const Request& request, std::size_t bytes);

}  // namespace winlayer::channel
