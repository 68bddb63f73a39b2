#include "box_process.h"

#include <SDL.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "x11.h"

namespace winlayer::video::sdl {
namespace {

bool WriteAll(int channel, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The other side may have gone: a failed send, not SIGPIPE.
    ssize_t sent = send(channel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReadAll(int channel, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(channel, bytes, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void PutNumber(std::string& message, std::uint32_t number) {
  message.append(reinterpret_cast<const char*>(&number), sizeof(number));
}

// A text goes as its length and its bytes, as they are.
void PutText(std::string& message, const std::string& text) {
  PutNumber(message, static_cast<std::uint32_t>(text.size()));
  message += text;
}

bool TakeNumber(int channel, std::uint32_t& number) {
  return ReadAll(channel, &number, sizeof(number));
}

bool TakeText(int channel, std::string& text) {
  std::uint32_t size = 0;
  if (!TakeNumber(channel, size)) {
    return false;
  }
  text.resize(size);
  return ReadAll(channel, text.data(), size);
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

BoxReply Show(const MessageBoxRequest& request) {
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
    return {0, SDL_GetError()};
  }
  return {pressed >= 0 ? pressed : set.escape, ""};
}

// The box's process, which SDL's X11 box forks in turn (single-threaded
// here, so that is safe).
pid_t boxProcess = 0;

// SDL's child ends with the box's process as the box's process ends with
// the program.
void EndWithBoxProcess() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != boxProcess) {
    _exit(1);  // the box's process went before the line above
  }
}

// The program that started this process for a box: the one that made the
// socket pair it was given. 0 when this is no box's.
pid_t BoxProgram(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kBoxModeArgument) != 0) {
    return 0;
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(kBoxChannel, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// The box's process: its exit status is nobody's concern, the answer goes
// on the channel.
int RunBox(pid_t program) {
  // Ends with the program however the program ends: left alone it would
  // stay on the screen.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) {
    return 1;  // the program went before the line above (or is not ours)
  }
  // Named as the program, not as /proc/self/exe.
  prctl(PR_SET_NAME, program_invocation_short_name);
  boxProcess = getpid();
  pthread_atfork(nullptr, nullptr, EndWithBoxProcess);
  LeaveQuietlyWhenDisplayLost();
  MessageBoxRequest request;
  if (!ReadBoxRequest(kBoxChannel, request)) {
    return 1;
  }
  SendBoxReply(kBoxChannel, Show(request));
  return 0;
}

// Run before the program's own constructors (the lowest priority the
// program may take): in the box's mode the process shows the box and ends,
// none of the program's code or objects made.
__attribute__((constructor(101))) void EnterBoxMode(int argc, char** argv, char**) {
  if (pid_t program = BoxProgram(argc, argv); program != 0) {
    _exit(RunBox(program));
  }
}

}  // namespace

bool SendBoxRequest(int channel, const MessageBoxRequest& request) {
  std::string message;
  PutNumber(message, request.type);
  PutText(message, request.caption);
  PutText(message, request.text);
  return WriteAll(channel, message);
}

bool ReadBoxRequest(int channel, MessageBoxRequest& request) {
  std::uint32_t type = 0;
  if (!TakeNumber(channel, type)) {
    return false;
  }
  request.type = type;
  return TakeText(channel, request.caption) && TakeText(channel, request.text);
}

bool SendBoxReply(int channel, const BoxReply& reply) {
  std::string message;
  PutNumber(message, static_cast<std::uint32_t>(reply.answer));
  PutText(message, reply.error);
  return WriteAll(channel, message);
}

bool ReadBoxReply(int channel, BoxReply& reply) {
  std::uint32_t answer = 0;
  if (!TakeNumber(channel, answer)) {
    return false;
  }
  reply.answer = static_cast<int>(answer);
  return TakeText(channel, reply.error);
}

}  // namespace winlayer::video::sdl
