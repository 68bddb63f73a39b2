// libFuzzer target: a movie's bytes opened as the player opens its movie
// (through the layer's OpenFile, on the headless device, the virtual clock
// and the silent sink), its first picture drawn and a bounded number of
// frames and sound played after it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <amstream.h>
#include <ddrawex.h>
#include <windows.h>

#include "winlayer/devices.h"
#include "winlayer/reset.h"
#include "winlayer/stream.h"

namespace {

// Enough frames to reach past the first picture into the decoding loop, few
// enough to keep each run short.
constexpr int kFramesPlayed = 30;
// Surfaces are made for the movie's size up to this; bigger movies are
// opened, not bound.
constexpr DWORD kLargestSide = 1024;

template <class Interface>
void Drop(Interface*& reference) {
  if (reference != nullptr) {
    reference->Release();
    reference = nullptr;
  }
}

// The movie is a file in memory, opened by its name under /proc: nothing is
// left behind however the process ends (a fork job killed at its time
// limit, a crash), which a file in /tmp would be.
int MovieFile() {
  static const int descriptor = memfd_create("orvanefi-fuzz.dat", MFD_CLOEXEC);
  return descriptor;
}

const std::string& MoviePath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(MovieFile());
  return path;
}

bool WriteMovie(const std::uint8_t* data, std::size_t size) {
  int file = MovieFile();
  if (file < 0 || ftruncate(file, 0) != 0) {
    return false;
  }
  std::size_t written = 0;
  while (written < size) {
    ssize_t part = pwrite(file, data + written, size - written, static_cast<off_t>(written));
    if (part <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(part);
  }
  return true;
}

struct Session {
  IDirectDrawFactory* factory = nullptr;
  IDirectDraw* ddraw = nullptr;
  IDirectDraw3* ddraw3 = nullptr;
  IAMMultiMediaStream* stream = nullptr;
  IMediaStream* videoStream = nullptr;
  IDirectDrawMediaStream* ddStream = nullptr;
  IDirectDrawSurface* surface = nullptr;
  IDirectDrawStreamSample* sample = nullptr;

  ~Session() {
    Drop(sample);
    Drop(surface);
    Drop(ddStream);
    Drop(videoStream);
    Drop(stream);
    Drop(ddraw3);
    Drop(ddraw);
    Drop(factory);
  }

  bool setUpDisplay() {
    return SUCCEEDED(CoCreateInstance(CLSID_DirectDrawFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IDirectDrawFactory,
                                      reinterpret_cast<void**>(&factory))) &&
           SUCCEEDED(
               factory->CreateDirectDraw(nullptr, nullptr, DDSCL_NORMAL, 0, nullptr, &ddraw)) &&
           SUCCEEDED(ddraw->QueryInterface(IID_IDirectDraw3, reinterpret_cast<void**>(&ddraw3)));
  }

  bool open(const std::u16string& name) {
    return SUCCEEDED(CoCreateInstance(CLSID_AMMultiMediaStream, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IAMMultiMediaStream,
                                      reinterpret_cast<void**>(&stream))) &&
           SUCCEEDED(stream->Initialize(STREAMTYPE_READ, 0, nullptr)) &&
           SUCCEEDED(stream->AddMediaStream(ddraw3, &MSPID_PrimaryVideo, 0, nullptr)) &&
           SUCCEEDED(stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER,
                                            nullptr)) &&
           SUCCEEDED(stream->OpenFile(reinterpret_cast<LPCWSTR>(name.c_str()), 0));
  }

  bool bind() {
    if (FAILED(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream)) ||
        FAILED(videoStream->QueryInterface(IID_IDirectDrawMediaStream,
                                           reinterpret_cast<void**>(&ddStream)))) {
      return false;
    }
    DDSURFACEDESC format{};
    format.dwSize = sizeof(format);
    if (FAILED(ddStream->GetFormat(&format, nullptr, nullptr, nullptr)) || format.dwWidth == 0 ||
        format.dwHeight == 0 || format.dwWidth > kLargestSide || format.dwHeight > kLargestSide) {
      return false;
    }
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = format.dwWidth;
    desc.dwHeight = format.dwHeight;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    RECT rect{0, 0, static_cast<LONG>(format.dwWidth), static_cast<LONG>(format.dwHeight)};
    return SUCCEEDED(ddraw3->CreateSurface(&desc, &surface, nullptr)) &&
           SUCCEEDED(ddStream->CreateSample(surface, &rect, 0, &sample));
  }

  void play() {
    if (FAILED(stream->SetState(STREAMSTATE_RUN))) {
      return;
    }
    for (int frame = 0; frame < kFramesPlayed; ++frame) {
      if (sample->Update(0, nullptr, nullptr, 0) != S_OK) {
        break;
      }
    }
    stream->SetState(STREAMSTATE_STOP);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("WINLAYER_VIDEO", "headless", 1);
  setenv("WINLAYER_AUDIO", "null", 1);
  setenv("WINLAYER_CLOCK", "virtual", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!WriteMovie(data, size)) {
    return 0;
  }
  // Each input on the layer as a new process finds it: the virtual clock
  // back at 0, where one movie's times would otherwise add to the last's.
  winlayer::ResetLayer();
  CoInitialize(nullptr);
  {
    Session session;
    std::u16string name(MoviePath().begin(), MoviePath().end());
    if (session.setUpDisplay() && session.open(name) && session.bind()) {
      session.play();
    }
  }
  CoUninitialize();
  return 0;
}
