// Which sink a stream gets: WINLAYER_AUDIO, or what a test chose, else SDL,
// except on the headless device and on the virtual clock (a sound device
// keeps its own pace), which take the silent sink.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sink.h"
#include "video/headless_device.h"
#include "winlayer/stream.h"

namespace winlayer::audio {
namespace {

std::atomic<AudioOutput> chosen{AudioOutput::Default};

AudioOutput EnvironmentOutput() {
  const char* name = std::getenv("WINLAYER_AUDIO");
  if (name == nullptr || *name == '\0') {
    return AudioOutput::Default;
  }
  if (std::strcmp(name, "sdl") == 0) {
    return AudioOutput::Sdl;
  }
  if (std::strcmp(name, "null") == 0) {
    return AudioOutput::Null;
  }
  std::fprintf(stderr, "winlayer: unknown WINLAYER_AUDIO \"%s\", using the default\n", name);
  return AudioOutput::Default;
}

void SayOnce(std::once_flag& once, const std::string& text) {
  std::call_once(once, [&] { std::fprintf(stderr, "winlayer: %s\n", text.c_str()); });
}

bool WantsDevice(clock::TimeSource& source) {
  static const AudioOutput environment = EnvironmentOutput();
  AudioOutput output = chosen.load();
  if (output == AudioOutput::Default) {
    output = environment;
  }
  if (output == AudioOutput::Null) {
    return false;
  }
  if (source.isVirtual()) {
    if (output == AudioOutput::Sdl) {
      static std::once_flag once;
      SayOnce(once, "the virtual clock plays the sound on the silent sink");
    }
    return false;
  }
  if (output == AudioOutput::Default &&
      dynamic_cast<video::HeadlessDevice*>(&video::CurrentDevice()) != nullptr) {
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Sink> OpenSink(int rate, int channels, clock::TimeSource& source) {
  if (WantsDevice(source)) {
    std::string error;
    if (std::unique_ptr<Sink> sink = OpenSdlSink(rate, channels, error)) {
      return sink;
    }
    static std::once_flag once;
    SayOnce(once, "no sound device (" + error + "): movies play silent");
  }
  return MakeNullSink(rate, channels, source);
}

}  // namespace winlayer::audio

namespace winlayer {

void UseAudioOutput(AudioOutput output) { audio::chosen = output; }

}  // namespace winlayer
