// The layer's composition root, the one place above its rooms: it gathers
// the COM classes each service lists, chooses each kind's backend, wires
// the channel to the user services, keeps the order of the process's life
// (what follows the first window shown, what goes first at exit), and puts
// every module back as a new process finds it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sink.h"
#include "channel/channel.h"
#include "clock/time_source.h"
#include "com/object.h"
#include "ddraw/service.h"
#include "kernel/last_error.h"
#include "media/ffmpeg.h"
#include "media/timing.h"
#include "mmstream/service.h"
#include "runtime/backends.h"
#include "runtime/lifecycle.h"
#include "runtime/trace.h"
#include "user/window_ops.h"
#include "video/device.h"
#include "winlayer/channel.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/reset.h"
#include "winlayer/stream.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

namespace winlayer {
namespace {

// Each kind's backends, in the order they are tried: the first that opens
// serves, and the last of each kind always opens. The variable of the kind
// (WINLAYER_VIDEO, WINLAYER_AUDIO) starts the walk at the backend it names.
// A backend that cannot open says so once, with what serves instead (one
// without words is passed over quietly).

struct VideoBackend {
  const char* name;
  std::unique_ptr<video::Device> (*open)(std::string& why);
  const char* sound;    // the sound backend that goes with it
  bool preloadsMovies;  // its first window shown starts the movie libraries' loading
  const char* missing;  // what is said when it cannot open...
  const char* instead;  // ...and, of the backend that serves then, what it does
};

std::unique_ptr<video::Device> OpenHeadless(std::string&) { return video::MakeHeadlessDevice(); }

constexpr VideoBackend kVideo[] = {
    {"sdl", video::MakeSdlDevice, "pulse", true, "no SDL video", nullptr},
    {"headless", OpenHeadless, "null", false, nullptr, "playing unseen, on the headless device"},
};

struct AudioBackend {
  const char* name;
  std::unique_ptr<audio::Sink> (*open)(int rate, int channels, clock::TimeSource& source,
                                       std::string& why);
  const char* missing;  // null: tried quietly, as one of several ways to the same device
  const char* instead;
};

// A user who names SDL's own driver wants the sound through SDL.
std::unique_ptr<audio::Sink> OpenPulseSound(int rate, int channels, clock::TimeSource&,
                                            std::string& why) {
  if (const char* driver = std::getenv("SDL_AUDIODRIVER"); driver != nullptr && *driver != '\0') {
    why = "SDL_AUDIODRIVER names SDL's";
    return nullptr;
  }
  return audio::OpenPulseSink(rate, channels, why);
}
std::unique_ptr<audio::Sink> OpenSdlSound(int rate, int channels, clock::TimeSource&,
                                          std::string& why) {
  return audio::OpenSdlSink(rate, channels, why);
}
std::unique_ptr<audio::Sink> OpenSilence(int rate, int channels, clock::TimeSource& source,
                                         std::string&) {
  return audio::MakeNullSink(rate, channels, source);
}

// A sound server that answers gives the truest account of when the sound
// is heard; SDL's sink serves every other device.
constexpr AudioBackend kAudio[] = {
    {"pulse", OpenPulseSound, nullptr, nullptr},
    {"sdl", OpenSdlSound, "no sound device", nullptr},
    {"null", OpenSilence, nullptr, "movies play silent"},
};

// Clocks always open: the variable or a test chooses one, else the first.
struct ClockBackend {
  const char* name;
  clock::TimeSource& (*source)();
  // The one sound backend that keeps its pace, if only one does (the
  // virtual clock's time jumps: only the silent sink follows it).
  const char* onlySound;
};

constexpr ClockBackend kClocks[] = {
    {"real", clock::RealTimeSource, nullptr},
    {"virtual", clock::VirtualTimeSource, "null"},
};

void SayOnce(std::once_flag& once, const std::string& text) {
  std::call_once(once, [&] { std::fprintf(stderr, "winlayer: %s\n", text.c_str()); });
}

// Opens the first backend from start on that opens.
template <class Backend, std::size_t N, class Open>
auto OpenFrom(const Backend (&table)[N], const Backend* start, Open open) {
  static std::once_flag told[N];
  for (std::size_t i = start - table;; ++i) {
    std::string why;
    if (auto opened = open(table[i], why); opened || i + 1 == N) {
      return opened;
    }
    if (table[i].missing != nullptr) {
      SayOnce(told[i], std::string(table[i].missing) + " (" + why + "): " + table[i + 1].instead);
    }
  }
}

template <class Backend, std::size_t N>
const Backend& Named(const Backend (&table)[N], const char* name) {
  const Backend* backend = backends::Find<Backend>(table, name);
  return backend != nullptr ? *backend : table[0];
}

// The backend of a device, if it is a listed one (a test may make its own).
const VideoBackend* VideoOf(video::Device& device) {
  return backends::Find<VideoBackend>(kVideo, device.backendName());
}

const ClockBackend& ClockOf(clock::TimeSource& source) {
  for (const ClockBackend& backend : kClocks) {
    if (&backend.source() == &source) {
      return backend;
    }
  }
  return kClocks[0];
}

// A test's choices; none: as the environment says.
std::atomic<const AudioBackend*> chosenAudio{nullptr};
std::atomic<const ClockBackend*> chosenClock{nullptr};

// What a test chose, else the variable, else the sound that goes with the
// video device; a clock only one sound backend keeps pace with takes that.
const AudioBackend& AudioFor(clock::TimeSource& source) {
  static const AudioBackend* const configured =
      backends::Configured<AudioBackend>("WINLAYER_AUDIO", kAudio);
  const AudioBackend* asked = chosenAudio.load();
  if (asked == nullptr) {
    asked = configured;
  }
  const ClockBackend& clock = ClockOf(source);
  if (clock.onlySound != nullptr) {
    const AudioBackend& backend = Named(kAudio, clock.onlySound);
    if (asked != nullptr && asked != &backend) {
      static std::once_flag once;
      SayOnce(once, std::string("the ") + clock.name + " clock plays the sound on the " +
                        backend.name + " sink");
    }
    return backend;
  }
  if (asked != nullptr) {
    return *asked;
  }
  const VideoBackend* video = VideoOf(video::CurrentDevice());
  return Named(kAudio, (video != nullptr ? *video : kVideo[0]).sound);
}

// The process-wide state at its exit: statics go in the reverse order of
// their making, and this is made as the channel's endpoint first starts,
// after what the endpoint's requests reach (the window list, the device's
// slot that a posted message wakes), so it goes before them, and with it
// the endpoint's thread.
class ExitOrder {
 public:
  ExitOrder() { video::WakeDevice(); }
  ~ExitOrder() { channel::StopServing(); }
  ExitOrder(const ExitOrder&) = delete;
  ExitOrder& operator=(const ExitOrder&) = delete;
};

}  // namespace

std::span<const com::ClassEntry> com::ServiceClasses() {
  static const std::vector<ClassEntry> classes = [] {
    std::vector<ClassEntry> all;
    for (std::span<const ClassEntry> service : {ddraw::Classes(), mmstream::Classes()}) {
      all.insert(all.end(), service.begin(), service.end());
    }
    return all;
  }();
  return classes;
}

std::unique_ptr<video::Device> video::OpenChosenDevice() {
  const VideoBackend* start = backends::Configured<VideoBackend>("WINLAYER_VIDEO", kVideo);
  return OpenFrom(kVideo, start != nullptr ? start : kVideo,
                  [](const VideoBackend& backend, std::string& why) { return backend.open(why); });
}

std::unique_ptr<audio::Sink> audio::OpenSink(int rate, int channels, clock::TimeSource& source) {
  return OpenFrom(kAudio, &AudioFor(source), [&](const AudioBackend& backend, std::string& why) {
    return backend.open(rate, channels, source, why);
  });
}

clock::TimeSource& clock::CurrentTimeSource() {
  static const ClockBackend* const configured =
      backends::Configured<ClockBackend>("WINLAYER_CLOCK", kClocks);
  const ClockBackend* backend = chosenClock.load();
  if (backend == nullptr) {
    backend = configured;
  }
  return (backend != nullptr ? *backend : kClocks[0]).source();
}

const channel::Inbound& channel::TheInbound() {
  static constexpr Inbound inbound{user::FindTopLevelWindow, user::PostFromProgram};
  return inbound;
}

void lifecycle::WindowShowing() {
  // The loader is done with what the window needs (the window's libraries
  // take it too, and would wait behind FFmpeg's): the movie's libraries
  // load from now, beside the rest of the program's start.
  const VideoBackend* video = VideoOf(video::CurrentDevice());
  if (video != nullptr && video->preloadsMovies) {
    media::StartLoadingFfmpeg();
  }
}

void lifecycle::EndpointStarting() { static ExitOrder order; }

void UseAudioOutput(AudioOutput output) {
  chosenAudio = output == AudioOutput::Pulse  ? &Named(kAudio, "pulse")
                : output == AudioOutput::Sdl  ? &Named(kAudio, "sdl")
                : output == AudioOutput::Null ? &Named(kAudio, "null")
                                              : nullptr;
}

void UseVirtualClock(bool enabled) { chosenClock = &Named(kClocks, enabled ? "virtual" : "real"); }

void ResetLayer(int desktopWidth, int desktopHeight) {
  UseHeadlessDevice(desktopWidth, desktopHeight);
  chosenAudio = nullptr;
  chosenClock = nullptr;
  DelayFirstSound(0);
  clock::Reset();
  ResetUserServices();
  ResetComRuntime();
  ClearFaults();
  trace::Reset();
  kernel::SetLastErrorValue(ERROR_SUCCESS);
  media::timing::Reset();
  CloseChannel();
}

}  // namespace winlayer
