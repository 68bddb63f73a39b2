#include "protocol.h"

#include <cstring>

namespace winlayer::channel {
namespace {

bool Terminated(const char (&name)[kNameBytes]) {
  return std::memchr(name, '\0', kNameBytes) != nullptr;
}

}  // namespace

bool IsWellFormed(const Request& request, std::size_t bytes) {
  if (bytes != sizeof(Request) || request.magic != kRequestMagic) {
    return false;
  }
  switch (request.kind) {
    case RequestKind::Find:
      return (request.names & ~(kHasClassName | kHasTitle)) == 0 && Terminated(request.className) &&
             Terminated(request.title);
    case RequestKind::Post:
      // A window of the endpoint's process: never a thread message, never
      // a handle of another process.
      return (request.window & kWindowMask) != 0 &&
             (request.window >> (kWindowBits + kLifeBits)) == 0;
  }
  return false;
}

}  // namespace winlayer::channel
