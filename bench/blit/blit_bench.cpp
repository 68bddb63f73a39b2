// Frames per second of IDirectDrawSurface::Blt onto a 640 x 480 screen, as
// the player calls it, beside the peer: a plain memcpy of one 640 x 480 x 4
// frame, timed the same way in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ddrawex.h>
#include <windows.h>

#include "winlayer/devices.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The best of five rounds of at least 0.3 s each, after a warm-up.
template <class Frame>
double FramesPerSecond(Frame&& frame) {
  using Clock = std::chrono::steady_clock;
  // These calls are untimed, so one-off costs of the first frames don't lower the first round.
  for (int i = 0; i < 20; ++i) {
    frame();
  }
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    long frames = 0;
    Clock::time_point start = Clock::now();
    std::chrono::duration<double> elapsed{};
    // The clock is read once per batch of 20, which keeps its cost out of the figure. A round ends
    // on a whole batch: at 7 ms a frame, three batches give 60 frames in 0.42 s, about 143
    // frames/s.
    do {
      for (int i = 0; i < 20; ++i) {
        frame();
      }
      frames += 20;
      elapsed = Clock::now() - start;
    } while (elapsed.count() < 0.3);
    // Interruptions by other work can only lower a round's rate, so the highest is the least
    // disturbed.
    best = std::max(best, frames / elapsed.count());
  }
  return best;
}

struct Display {
  IDirectDrawFactory* factory = nullptr;
  IDirectDraw* ddraw = nullptr;
  IDirectDraw3* ddraw3 = nullptr;
  IDirectDrawSurface* primary = nullptr;

  bool open() {
    CoInitialize(nullptr);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // Each step needs the pointer filled by an earlier one, and && stops at the first failure.
    // Later members then stay null, and the destructor releases just what was obtained. The mode
    // is set before the primary surface is created, so that surface has the 640 x 480, 32-bit
    // format.
    return SUCCEEDED(CoCreateInstance(CLSID_DirectDrawFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IDirectDrawFactory,
                                      reinterpret_cast<void**>(&factory))) &&
           SUCCEEDED(
               factory->CreateDirectDraw(nullptr, nullptr, DDSCL_NORMAL, 0, nullptr, &ddraw)) &&
           SUCCEEDED(ddraw->QueryInterface(IID_IDirectDraw3, reinterpret_cast<void**>(&ddraw3))) &&
           ddraw->SetDisplayMode(kWidth, kHeight, 32) == DD_OK &&
           SUCCEEDED(ddraw3->CreateSurface(&desc, &primary, nullptr));
  }

  // The caller owns the returned surface and must release it; null means creation failed.
  IDirectDrawSurface* frame(int width, int height) {
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface* surface = nullptr;
    ddraw3->CreateSurface(&desc, &surface, nullptr);
    return surface;
  }

  ~Display() {
    // Reverse order of creation, and all before COM is uninitialised.
    for (IUnknown* held : std::initializer_list<IUnknown*>{primary, ddraw3, ddraw, factory}) {
      if (held != nullptr) {
        held->Release();
      }
    }
    CoUninitialize();
  }
};

double MemcpyFramesPerSecond() {
  // Filling both vectors here touches their memory before the timing starts.
  std::vector<std::uint32_t> from(kWidth * kHeight, 0x102030);
  std::vector<std::uint32_t> to(kWidth * kHeight);
  return FramesPerSecond([&] {
    std::memcpy(to.data(), from.data(), to.size() * sizeof(std::uint32_t));
    // Keeps the copy: its result is seen to be used.
    asm volatile("" : : "r"(to.data()) : "memory");
  });
}

}  // namespace

int main() {
  winlayer::UseHeadlessDevice(kWidth, kHeight);
  Display display;
  if (!display.open()) {
    std::fprintf(stderr, "blit_bench: the display could not be set up\n");
    return 1;
  }
  struct Case {
    const char* name;
    int width;
    int height;
  };
  // The last case scales by unequal, fractional factors: about 1.92 across and 1.08 down.
  const Case cases[] = {
      {"doubling 320x240 -> 640x480", 320, 240},
      {"1:1      640x480 -> 640x480", 640, 480},
      {"stretch  333x444 -> 640x480", 333, 444},
  };
  double peer = MemcpyFramesPerSecond();
  std::printf("%-30s %10.0f frames/s  (peer)\n", "memcpy   640x480x4 bytes", peer);
  for (const Case& c : cases) {
    IDirectDrawSurface* source = display.frame(c.width, c.height);
    RECT from{0, 0, c.width, c.height};
    RECT to{0, 0, kWidth, kHeight};
    // This one blit is checked because the timed calls below discard their results.
    if (source == nullptr ||
        display.primary->Blt(&to, source, &from, DDBLT_WAIT, nullptr) != DD_OK) {
      std::fprintf(stderr, "blit_bench: %s: the blit failed\n", c.name);
      return 1;
    }
    double rate =
        FramesPerSecond([&] { display.primary->Blt(&to, source, &from, DDBLT_WAIT, nullptr); });
    // The last column is relative: 500 blits/s against 2000 copies/s prints 0.25.
    std::printf("%-30s %10.0f frames/s  %.2f x memcpy\n", c.name, rate, rate / peer);
    source->Release();
  }
  return 0;
}
