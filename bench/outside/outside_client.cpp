// What a client outside the intro may do to it, for bench/outside/run:
//   outside_client flood COUNT     finds the intro and posts it About COUNT
//                                  times as fast as it can; prints
//                                  "posted P full F failed X seconds S"
//   outside_client hold PATH COUNT SECONDS
//                                  holds COUNT connections to the endpoint
//                                  at PATH, sending nothing, for SECONDS,
//                                  opening a new one for each the endpoint
//                                  closes (a slow client that never ends);
//                                  prints "held H reopened R"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "command_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

int Flood(long count) {
  HWND intro = FindWindowA("Orvane Fast Intro by Pimbal/Dorrik", nullptr);
  if (intro == nullptr) {
    std::fprintf(stderr, "no intro found\n");
    return 1;
  }
  long posted = 0, full = 0, failed = 0;
  Clock::time_point start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (PostMessageA(intro, WM_COMMAND, IDM_ABOUT, 0)) {
      ++posted;
    } else if (GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
      ++full;
    } else {
      ++failed;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("posted %ld full %ld failed %ld seconds %.2f\n", posted, full, failed, seconds);
  return 0;
}

int Connect(const sockaddr_un& address) {
  int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connection >= 0 &&
      connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(connection);
    return -1;
  }
  return connection;
}

int Hold(const char* path, int count, int seconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
  std::vector<pollfd> held;
  long reopened = 0;
  for (int i = 0; i < count; ++i) {
    int connection = Connect(address);
    if (connection >= 0) {
      held.push_back({connection, POLLIN, 0});
    }
  }
  std::size_t most = held.size();
  Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    poll(held.data(), held.size(), 50);
    for (pollfd& wait : held) {
      if (wait.revents != 0) {
        close(wait.fd);
        wait.fd = Connect(address);
        wait.revents = 0;
        ++reopened;
        if (wait.fd < 0) {
          wait.fd = -1;
        }
      } else if (wait.fd < 0) {
        wait.fd = Connect(address);
      }
    }
  }
  std::printf("held %zu reopened %ld\n", most, reopened);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "flood" && argc == 3) {
    return Flood(std::atol(argv[2]));
  }
  if (command == "hold" && argc == 5) {
    return Hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: outside_client flood COUNT | hold PATH COUNT SECONDS\n");
  return 2;
}
