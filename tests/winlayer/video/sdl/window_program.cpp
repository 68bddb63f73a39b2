// A tiny program on the layer for the SDL device under Xvfb: a white popup
// at (100, 80), 320 x 200, on a black screen, that ends with its window.
//   --mode  sets a 640 x 400 display mode first and covers it with the window
//   --box   shows a Yes/No box over the window; the answer is the exit code
//           (after --hold, once SIGUSR1 has come); a box not shown prints
//           "MessageBoxA failed: error N" with GetLastError's N
//   --close-in-box  as --box, and another thread posts WM_CLOSE on SIGUSR1,
//                   which the script sends once the box is on the screen
//   --late-x-error  once its loop has ended, has another X client destroy the
//                   device's window and send an event to it, as a late wake-up
//                   does: the X error that follows must not end the program
//   --pictures-go  once its window is up, has another X client free the
//                  pictures the device's connection made (those the server
//                  scales with) and presents twice more: the server refuses
//                  the first, which the device notices (it says so) and
//                  hands over to its framebuffer, without ending the program
//   --gone-window  asks the X server, on the device's own connection, about
//                  a window another client made and destroyed, as SDL may
//                  about a window that has just gone: the X error that
//                  follows must not end the program
//   --wake  waits for the device's input for up to a minute while another
//           thread posts a message after half a second: exit code 0 when the
//           post ended the wait, 1 when the minute passed
//   --hold  takes no message, so the device draws nothing more, until SIGUSR1
//   --environment  prints XCOMPOSEFILE as the program sees it once its
//                  window is up ("(unset)" when it is not set)
//   --pattern FILE  sets a 640 x 480 mode, draws a pattern whose neighbouring
//           pixels all differ into an off-screen surface, blits it whole
//           onto the screen (which takes the surface's memory, as it does a
//           movie's frames) and presents it again in four pieces that meet
//           at odd places; FILE gets the desktop as it should then look (the
//           pattern scaled by Scaler, black around it), as a PPM image
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ddrawex.h>
#include <windows.h>

#include "ddraw/surface_access.h"
#include "directdraw_session.h"
#include "video/device.h"
#include "video/scaler.h"

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The device's window as SDL knows it on X11; none on another system.
std::optional<SDL_SysWMinfo> DeviceWindowInfo() {
  SDL_Window* window = SDL_GetWindowFromID(1);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return info;
}

// The device's window goes behind its back; a BadWindow about it comes in.
void CauseLateXError() {
  std::optional<SDL_SysWMinfo> info = DeviceWindowInfo();
  Display* other = info ? XOpenDisplay(nullptr) : nullptr;
  if (other == nullptr) {
    return;
  }
  XDestroyWindow(other, info->info.x11.window);
  XClientMessageEvent wake{};
  wake.type = ClientMessage;
  wake.window = info->info.x11.window;
  wake.format = 8;
  XSendEvent(other, info->info.x11.window, False, NoEventMask, reinterpret_cast<XEvent*>(&wake));
  XSync(other, False);
  XCloseDisplay(other);
}

// Another client frees every picture among the first identifiers of the
// device's connection (which start where its window's do): what the
// device has the server scale from and into is gone.
void FreeTheDevicesPictures() {
  std::optional<SDL_SysWMinfo> info = DeviceWindowInfo();
  Display* other = info ? XOpenDisplay(nullptr) : nullptr;
  if (other == nullptr) {
    return;
  }
  // Most identifiers are not pictures: the server says so, and that is all.
  // The handler is the process's, the device's too, which sends nothing
  // meanwhile.
  XErrorHandler device = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  constexpr XID kClientBits = 0x1FFFFF;  // as every server here hands them out
  constexpr XID kLooked = 4096;
  XID base = info->info.x11.window & ~kClientBits;
  for (XID id = base; id < base + kLooked; ++id) {
    XRenderFreePicture(other, id);
  }
  XSync(other, False);
  XSetErrorHandler(device);
  XCloseDisplay(other);
}

// Another client's window, gone by the time the device's connection asks
// where it is.
void AskAboutAGoneWindow() {
  std::optional<SDL_SysWMinfo> info = DeviceWindowInfo();
  Display* other = info ? XOpenDisplay(nullptr) : nullptr;
  if (other == nullptr) {
    return;
  }
  Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(other, gone);
  XSync(other, False);
  XCloseDisplay(other);
  Display* display = info->info.x11.display;
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XSync(display, False);
}

std::uint32_t PatternPixel(int x, int y) {
  std::uint32_t red = (x * 67) & 0xFF;
  std::uint32_t green = (y * 41) & 0xFF;
  std::uint32_t blue = ((x + y) * 29) & 0xFF;
  return red << 16 | green << 8 | blue;
}

// The window's first exposure draws it whole: it is taken first, so that
// what the screen shows is the pieces' doing.
void TakeMessagesFor(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  MSG message;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool PresentPattern() {
  support::DirectDrawSession directDraw;
  IDirectDrawSurface* primary = nullptr;
  IDirectDrawSurface* drawn = nullptr;
  DDSURFACEDESC primaryDesc{};
  primaryDesc.dwSize = sizeof(primaryDesc);
  primaryDesc.dwFlags = DDSD_CAPS;
  primaryDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  DDSURFACEDESC drawnDesc = primaryDesc;
  drawnDesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  drawnDesc.dwWidth = 640;
  drawnDesc.dwHeight = 480;
  drawnDesc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  winlayer::ddraw::SurfaceView view;
  bool made = directDraw.open() == S_OK &&
              directDraw.ddraw->CreateSurface(&primaryDesc, &primary, nullptr) == DD_OK &&
              directDraw.ddraw->CreateSurface(&drawnDesc, &drawn, nullptr) == DD_OK &&
              winlayer::ddraw::AccessSurface(drawn, view);
  if (made) {
    for (int y = 0; y < view.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(view.bits + std::ptrdiff_t{y} * view.pitch);
      for (int x = 0; x < view.width; ++x) {
        row[x] = PatternPixel(x, y);
      }
    }
    made = primary->Blt(nullptr, drawn, nullptr, DDBLT_WAIT, nullptr) == DD_OK;
  }
  // The screen keeps the pattern when the surface goes.
  for (IUnknown* object : {static_cast<IUnknown*>(drawn), static_cast<IUnknown*>(primary)}) {
    if (object != nullptr) {
      object->Release();
    }
  }
  directDraw.close();
  if (!made) {
    return false;
  }
  winlayer::video::Pixels screen = winlayer::video::CurrentDevice().screen();
  constexpr int kSplitX = 213;
  constexpr int kSplitY = 157;
  for (const RECT& piece : {RECT{0, 0, kSplitX, kSplitY}, RECT{kSplitX, 0, screen.width, kSplitY},
                            RECT{0, kSplitY, kSplitX + 2, screen.height},
                            RECT{kSplitX + 2, kSplitY, screen.width, screen.height}}) {
    winlayer::video::Present(piece);
  }
  return true;
}

// The screen stretched over the desktop with its shape kept, centred.
// Written apart and renamed into place: once the file is there, whole, the
// pattern is on the screen.
bool WriteExpectedDesktop(const std::string& path) {
  using winlayer::video::Area;
  using winlayer::video::Pixels;
  SIZE desktop = winlayer::video::CurrentDevice().desktopSize();
  Pixels screen = winlayer::video::CurrentDevice().screen();
  int width = desktop.cx;
  int height = screen.height * width / screen.width;
  if (height > desktop.cy) {
    height = desktop.cy;
    width = screen.width * height / screen.height;
  }
  Area picture{(desktop.cx - width) / 2, (desktop.cy - height) / 2, width, height};
  std::vector<std::uint32_t> expected(static_cast<std::size_t>(desktop.cx) * desktop.cy, 0);
  Pixels into{expected.data(), desktop.cx, desktop.cy, desktop.cx * 4};
  winlayer::video::Scaler().scale(screen, Area{0, 0, screen.width, screen.height}, into, picture,
                                  picture);
  std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  std::fprintf(file, "P6\n%d %d\n255\n", static_cast<int>(desktop.cx),
               static_cast<int>(desktop.cy));
  for (std::uint32_t pixel : expected) {
    unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                            static_cast<unsigned char>(pixel >> 8),
                            static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, sizeof rgb, file);
  }
  return std::fclose(file) == 0 && std::rename(part.c_str(), path.c_str()) == 0;
}

// Waits for the device's input while another thread posts a message after
// half a second: whether the post ended the wait. What the window's making
// left for the device is taken first, and a wait that other input ends is
// waited again, so that only the post can end it in time.
bool WaitForPost(HWND hwnd) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
  }
  constexpr auto kPatience = std::chrono::seconds(60);
  auto start = std::chrono::steady_clock::now();
  std::thread poster([hwnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PostMessageA(hwnd, WM_USER, 0, 0);
  });
  bool posted = false;
  for (auto waited = std::chrono::steady_clock::duration{}; !posted && waited < kPatience;
       waited = std::chrono::steady_clock::now() - start) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience - waited);
    winlayer::video::CurrentDevice().waitForEvent(static_cast<int>(left.count()) + 1);
    posted = PeekMessageA(&message, hwnd, WM_USER, WM_USER, PM_REMOVE);
  }
  poster.join();
  return posted && std::chrono::steady_clock::now() - start < kPatience / 2;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  bool mode = std::strstr(commandLine, "--mode") != nullptr;
  bool closeInBox = std::strstr(commandLine, "--close-in-box") != nullptr;
  bool lateXError = std::strstr(commandLine, "--late-x-error") != nullptr;
  bool box = closeInBox || std::strstr(commandLine, "--box") != nullptr;
  bool wake = std::strstr(commandLine, "--wake") != nullptr;
  bool goneWindow = std::strstr(commandLine, "--gone-window") != nullptr;
  bool picturesGo = std::strstr(commandLine, "--pictures-go") != nullptr;
  bool hold = std::strstr(commandLine, "--hold") != nullptr;
  bool environment = std::strstr(commandLine, "--environment") != nullptr;
  const char* pattern = std::strstr(commandLine, "--pattern ");
  std::string expectedPath = pattern != nullptr ? pattern + std::strlen("--pattern ") : "";
  mode = mode || pattern != nullptr;
  // Blocked before any thread starts, so that only the waiting one takes it.
  sigset_t closeSignal;
  sigemptyset(&closeSignal);
  sigaddset(&closeSignal, SIGUSR1);
  if (closeInBox || hold) {
    pthread_sigmask(SIG_BLOCK, &closeSignal, nullptr);
  }

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = "WindowProgram";
  RegisterClassA(&windowClass);

  // What DirectDraw's SetDisplayMode asks of the device.
  SIZE modeSize = pattern != nullptr ? SIZE{640, 480} : SIZE{640, 400};
  if (mode && !winlayer::video::CurrentDevice().resizeScreen(modeSize.cx, modeSize.cy)) {
    return 1;
  }
  RECT rect = mode ? RECT{0, 0, modeSize.cx, modeSize.cy} : RECT{100, 80, 420, 280};
  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "WindowProgram", "Window Program",
                              WS_POPUP | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    return 1;
  }
  UpdateWindow(hwnd);
  if (environment) {
    const char* composeFile = std::getenv("XCOMPOSEFILE");
    std::printf("XCOMPOSEFILE=%s\n", composeFile != nullptr ? composeFile : "(unset)");
    std::fflush(stdout);
  }
  if (goneWindow) {
    AskAboutAGoneWindow();
  }
  if (picturesGo) {
    FreeTheDevicesPictures();
    for (int present = 0; present < 2; ++present) {
      winlayer::video::Present(rect);
    }
  }
  if (pattern != nullptr) {
    TakeMessagesFor(std::chrono::milliseconds(300));
    if (!PresentPattern() || !WriteExpectedDesktop(expectedPath)) {
      return 1;
    }
  }
  if (hold) {
    int signal = 0;
    sigwait(&closeSignal, &signal);
  }
  if (closeInBox) {
    std::thread([hwnd, closeSignal] {
      int signal = 0;
      sigwait(&closeSignal, &signal);
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }).detach();
  }
  if (box) {
    int answer = MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO);
    if (answer == 0) {
      std::printf("MessageBoxA failed: error %u\n", GetLastError());
    }
    return answer;
  }
  if (wake) {
    return WaitForPost(hwnd) ? 0 : 1;
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (lateXError) {
    CauseLateXError();
  }
  return static_cast<int>(message.wParam);
}
