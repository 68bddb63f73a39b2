#include "directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "runtime/locks.h"
#include "winlayer/channel.h"

namespace winlayer::channel {
namespace {

struct Choice {
  Mutex mutex;
  // Unset: the user's default directories; empty: the channel is closed.
  std::optional<std::string> directory GUARDED_BY(mutex);
};

Choice& TestChoice() {
  static Choice choice;
  return choice;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    return home;
  }
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir
                                                                                 : "";
}

std::vector<std::string> DefaultDirectories() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    return {std::string(runtime) + "/winlayer"};
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string base = temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
  std::vector<std::string> directories{base + "/winlayer-" + std::to_string(geteuid())};
  std::string home = HomeDirectory();
  if (!home.empty()) {
    directories.push_back(home + "/.cache/winlayer");
  }
  return directories;
}

// Empty when the directory is private to this user, or what it is instead;
// made first when make is true.
std::string Unfit(const std::string& directory, bool make) {
  if (make && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::strerror(errno);
  }
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) {
    return std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    return "not a directory";
  }
  if (status.st_uid != geteuid()) {
    return "another user's";
  }
  if ((status.st_mode & 077) != 0) {
    return "open to other users";
  }
  return "";
}

}  // namespace

std::vector<std::string> EndpointDirectories(std::string* why) {
  std::vector<std::string> candidates;
  {
    Choice& choice = TestChoice();
    MutexLock lock(choice.mutex);
    if (choice.directory) {
      if (choice.directory->empty()) {
        return {};
      }
      candidates = {*choice.directory};
    }
  }
  if (candidates.empty()) {
    candidates = DefaultDirectories();
  }
  // A directory after the first is made only when none before it is fit
  // (the user's ~/.cache first, as their other programs would make it), and
  // looked in whenever it is.
  std::vector<std::string> usable;
  for (const std::string& directory : candidates) {
    bool make = usable.empty();
    if (make && &directory != &candidates.front()) {
      mkdir(std::filesystem::path(directory).parent_path().c_str(), 0700);
    }
    std::string unfit = Unfit(directory, make);
    if (unfit.empty()) {
      usable.push_back(directory);
    } else if (why != nullptr && make) {
      *why += (why->empty() ? "" : "; ") + directory + ": " + unfit;
    }
  }
  return usable;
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
