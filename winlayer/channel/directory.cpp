#include "directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "winlayer/channel.h"
#include "runtime/locks.h"

namespace winlayer::channel {
namespace {

struct Choice {
  Mutex mutex;
  // Unset: the user's default directory; empty: the channel is closed.
  std::optional<std::string> directory GUARDED_BY(mutex);
};

Choice& TestChoice() {
  static Choice choice;
  return choice;
}

std::string DefaultDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    return std::string(runtime) + "/winlayer";
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string base = temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
  return base + "/winlayer-" + std::to_string(geteuid());
}

bool IsPrivate(const std::string& directory) {
  struct stat status {};
  return lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> EndpointDirectory() {
  std::string directory;
  {
    Choice& choice = TestChoice();
    MutexLock lock(choice.mutex);
    directory = choice.directory.value_or(DefaultDirectory());
  }
  if (directory.empty()) {
    return std::nullopt;
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  if (!IsPrivate(directory)) {
    return std::nullopt;
  }
  return directory;
}

std::string EndpointPath(const std::string& directory, long pid) {
  return directory + "/" + std::to_string(pid);
}

}  // namespace winlayer::channel

namespace winlayer {

void UseChannelDirectory(const std::string& directory) {
  channel::Choice& choice = channel::TestChoice();
  MutexLock lock(choice.mutex);
  choice.directory = directory;
}

void CloseChannel() { UseChannelDirectory(""); }

}  // namespace winlayer
