// Another process on the layer, for the channel's tests:
//   channel_peer serve CLASS TITLE   a top-level window; prints "ready", then
//                                    "MESSAGE WPARAM LPARAM" (hex) for every
//                                    message its loop takes, "destroyed"
//                                    once the window has gone (WM_USER + 1
//                                    asks for that), "holding" as it stops
//                                    taking messages for good (WM_USER + 2);
//                                    WM_CLOSE ends it
//   channel_peer find CLASS TITLE    prints the window found (0: none); "-"
//                                    stands for a NULL name
//   channel_peer post HWND MESSAGE WPARAM LPARAM
//                                    prints "posted" or "error N"
//   channel_peer raw-post PATH WINDOW MESSAGE
//                                    a well-formed post straight to an
//                                    endpoint; prints "answered" or
//                                    "unanswered"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "channel/protocol.h"

namespace {

constexpr UINT kDestroyRequest = WM_USER + 1;
constexpr UINT kHoldRequest = WM_USER + 2;

std::uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

const char* NameOrNull(const char* text) { return std::strcmp(text, "-") == 0 ? nullptr : text; }

LRESULT CALLBACK PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kDestroyRequest:
      // Said once the window is gone: during its WM_DESTROY it still is.
      DestroyWindow(hwnd);
      std::printf("destroyed\n");
      std::fflush(stdout);
      return 0;
    case kHoldRequest:
      std::printf("holding\n");
      std::fflush(stdout);
      for (;;) {
        pause();
      }
    case WM_DESTROY:
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

int Serve(const char* className, const char* title) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = PeerProc;
  windowClass.lpszClassName = className;
  if (RegisterClassA(&windowClass) == 0 ||
      CreateWindowExA(0, className, title, WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                      nullptr) == nullptr) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    std::printf("%x %llx %llx\n", message.message, static_cast<unsigned long long>(message.wParam),
                static_cast<unsigned long long>(message.lParam));
    std::fflush(stdout);
    DispatchMessageA(&message);
  }
  return 0;
}

int Find(const char* className, const char* title) {
  HWND found = FindWindowA(NameOrNull(className), NameOrNull(title));
  std::printf("0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(found)));
  return 0;
}

int Post(char** arguments) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(Number(arguments[0])));
  if (PostMessageA(hwnd, static_cast<UINT>(Number(arguments[1])), Number(arguments[2]),
                   static_cast<LPARAM>(Number(arguments[3])))) {
    std::printf("posted\n");
  } else {
    std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
  }
  return 0;
}

int RawPost(const char* path, const char* window, const char* message) {
  using namespace winlayer::channel;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
  int connection = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  Request request{};
  request.magic = kRequestMagic;
  request.kind = RequestKind::Post;
  request.window = Number(window);
  request.message = static_cast<std::uint32_t>(Number(message));
  Reply reply{};
  pollfd wait{connection, POLLIN, 0};
  bool answered =
      connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(connection, &request, sizeof(request), MSG_NOSIGNAL) == sizeof(request) &&
      poll(&wait, 1, 2000) > 0 && recv(connection, &reply, sizeof(reply), 0) == sizeof(reply);
  std::printf("%s\n", answered ? "answered" : "unanswered");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "serve" && argc == 4) {
    return Serve(argv[2], argv[3]);
  }
  if (command == "find" && argc == 4) {
    return Find(argv[2], argv[3]);
  }
  if (command == "post" && argc == 6) {
    return Post(argv + 2);
  }
  if (command == "raw-post" && argc == 5) {
    return RawPost(argv[2], argv[3], argv[4]);
  }
  std::fprintf(stderr, "usage: channel_peer serve|find|post|raw-post ...\n");
  return 2;
}
