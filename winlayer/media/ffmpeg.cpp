#include "ffmpeg.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace winlayer::media {
namespace {

struct Loading {
  std::once_flag once;
  FfmpegApi api;
  bool loaded = false;
  std::string failure;
};

// Never destroyed: a loading thread may still be at it as the process ends.
Loading& State() {
  static Loading* loading = new Loading;
  return *loading;
}

// By the major version of the headers the layer is built with, whose
// functions it calls. Bound lazily, as a library linked to the program is:
// the functions it calls of other libraries are looked up as they are
// first called, not every one of them now (which takes a tenth longer).
void* OpenLibrary(const char* name, int major, std::string& why) {
  std::string file = std::string("lib") + name + ".so." + std::to_string(major);
  void* library = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : file + " cannot be loaded";
  }
  return library;
}

template <class Pointer>
bool Find(void* library, const char* name, Pointer& pointer, std::string& why) {
  pointer = reinterpret_cast<Pointer>(dlsym(library, name));
  if (pointer == nullptr) {
    why = std::string(name) + " is missing from FFmpeg's libraries";
    return false;
  }
  return true;
}

bool LoadInto(FfmpegApi& api, std::string& why) {
#define WINLAYER_FFMPEG_FIND(function)                \
  if (!Find(library, #function, api.function, why)) { \
    return false;                                     \
  }
#define WINLAYER_FFMPEG_LIBRARY(name, major, functions) \
  {                                                     \
    void* library = OpenLibrary(name, major, why);      \
    if (library == nullptr) {                           \
      return false;                                     \
    }                                                   \
    functions(WINLAYER_FFMPEG_FIND)                     \
  }
  WINLAYER_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR, WINLAYER_AVUTIL_FUNCTIONS)
  WINLAYER_FFMPEG_LIBRARY("swresample", LIBSWRESAMPLE_VERSION_MAJOR, WINLAYER_SWRESAMPLE_FUNCTIONS)
  WINLAYER_FFMPEG_LIBRARY("swscale", LIBSWSCALE_VERSION_MAJOR, WINLAYER_SWSCALE_FUNCTIONS)
  WINLAYER_FFMPEG_LIBRARY("avcodec", LIBAVCODEC_VERSION_MAJOR, WINLAYER_AVCODEC_FUNCTIONS)
  WINLAYER_FFMPEG_LIBRARY("avformat", LIBAVFORMAT_VERSION_MAJOR, WINLAYER_AVFORMAT_FUNCTIONS)
#undef WINLAYER_FFMPEG_LIBRARY
#undef WINLAYER_FFMPEG_FIND
  return true;
}

void Load() {
  Loading& state = State();
  std::call_once(state.once, [&state] { state.loaded = LoadInto(state.api, state.failure); });
}

}  // namespace

void StartLoadingFfmpeg() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Without a thread to spare, the first use loads them.
    try {
      std::thread(Load).detach();
    } catch (const std::system_error&) {
    }
  });
}

const FfmpegApi* LoadedFfmpeg(std::string& why) {
  Load();
  Loading& state = State();
  if (!state.loaded) {
    why = state.failure;
    return nullptr;
  }
  return &state.api;
}

const FfmpegApi& Ffmpeg() {
  Load();
  return State().api;
}

}  // namespace winlayer::media
