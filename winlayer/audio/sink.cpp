// Which sink a stream gets: what a test chose, else WINLAYER_AUDIO, else the
// sound backend that goes with the video device (the headless one is
// silent). A clock only one backend keeps pace with takes that one.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "runtime/backends.h"
#include "sink.h"
#include "video/device.h"
#include "winlayer/stream.h"

namespace winlayer::audio {
namespace {

void SayOnce(std::once_flag& once, const std::string& text) {
  std::call_once(once, [&] { std::fprintf(stderr, "winlayer: %s\n", text.c_str()); });
}

std::unique_ptr<Sink> OpenDeviceSink(int rate, int channels, clock::TimeSource& source) {
  std::string error;
  if (std::unique_ptr<Sink> sink = OpenSdlSink(rate, channels, error)) {
    return sink;
  }
  static std::once_flag once;
  SayOnce(once, "no sound device (" + error + "): movies play silent");
  return MakeNullSink(rate, channels, source);
}

struct AudioBackend {
  const char* name;
  std::unique_ptr<Sink> (*open)(int rate, int channels, clock::TimeSource& source);
};

// The first is the default.
constexpr AudioBackend kBackends[] = {
    {"sdl", OpenDeviceSink},
    {"null", MakeNullSink},
};

const AudioBackend& Named(const char* name) {
  const AudioBackend* backend = backends::Find<AudioBackend>(kBackends, name);
  return backend != nullptr ? *backend : kBackends[0];
}

// A test's choice; none: as the environment says.
std::atomic<const AudioBackend*> chosen{nullptr};

const AudioBackend& ChosenFor(clock::TimeSource& source) {
  static const AudioBackend* const configured =
      backends::Configured<AudioBackend>("WINLAYER_AUDIO", kBackends);
  const AudioBackend* asked = chosen.load();
  if (asked == nullptr) {
    asked = configured;
  }
  if (const char* only = clock::OnlySoundFor(source)) {
    const AudioBackend& backend = Named(only);
    if (asked != nullptr && asked != &backend) {
      static std::once_flag once;
      SayOnce(once, std::string("the ") + clock::NameOf(source) + " clock plays the sound on the " +
                        backend.name + " sink");
    }
    return backend;
  }
  return asked != nullptr ? *asked : Named(video::SoundWithDevice());
}

}  // namespace

std::unique_ptr<Sink> OpenSink(int rate, int channels, clock::TimeSource& source) {
  return ChosenFor(source).open(rate, channels, source);
}

void Reset() { chosen = nullptr; }

}  // namespace winlayer::audio

namespace winlayer {

void UseAudioOutput(AudioOutput output) {
  using audio::Named;
  audio::chosen = output == AudioOutput::Sdl    ? &Named("sdl")
                  : output == AudioOutput::Null ? &Named("null")
                                                : nullptr;
}

}  // namespace winlayer
