// The layer's multimedia stream reached as the player reaches it, on a fresh
// headless layer with the virtual clock and the silent sink, over movies the
// movie maker makes once per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <amstream.h>
#include <ddrawex.h>
#include <windows.h>

#include "ddraw/surface_access.h"
#include "directdraw_session.h"
#include "frame_pattern.h"
#include "layer_session.h"
#include "movie_maker.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/stream.h"
#include "winlayer/trace.h"

// Sets up a stream, a surface and a sample for each test and checks at the end that nothing of
// them is still alive. A test goes from an options string to a cached movie file, opens it into a
// new stream, binds a sample to a guarded surface, and then reads the decoded frame number and the
// guard pixels back. The movies are shared by the whole process, while the COM pointers belong to
// a single test. Opening has to come before binding, and TearDown drops whatever the test still
// holds. Stream times count 100-nanosecond units.
inline constexpr STREAM_TIME kSecond = 10'000'000;
inline constexpr std::uint32_t kGuard = 0x00123456;

// Takes the pointer by reference so that it can be cleared after the release. A test may therefore
// drop something itself, and TearDown's second Drop does nothing.
template <class Interface>
void Drop(Interface*& reference) {
  if (reference != nullptr) {
    reference->Release();
    reference = nullptr;
  }
}

// UTF-16, as the player passes file names.
inline std::u16string Wide(const std::string& text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A4 that is 3, then 3 << 6 | 0x24 gives 0xE4. Continuation bytes are not
    // checked, so the text has to be well-formed UTF-8.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (c >= 0x10000) {
      // Beyond 16 bits a character becomes a surrogate pair: 0x1F3AC less 0x10000 is 0xF3AC, which
      // splits into 0xD83C and 0xDFAC.
      wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  return wide;
}

class MovieFolder {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders.
  MovieFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("winlayer-stream-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~MovieFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // The movie of these options, made on first use; "" when it cannot be made.
  std::string movie(const std::string& options, std::string& error) {
    // The key is the exact options string, so the same options in another order make another
    // movie.
    auto known = movies_.find(options);
    if (known != movies_.end()) {
      return known->second;
    }
    std::string file = (path_ / ("movie-" + std::to_string(movies_.size()) + ".dat")).string();
    std::vector<std::string> words;
    std::istringstream split(options);
    for (std::string word; split >> word;) {
      words.push_back(word);
    }
    // A failure is not remembered: the next call with these options tries again, under the same
    // number if no other movie was added since.
    if (!MakeMovie(file, words, &error)) {
      return "";
    }
    return movies_[options] = file;
  }

 private:
  std::filesystem::path path_;
  std::map<std::string, std::string> movies_;
};

inline MovieFolder& Movies() {
  // Created on the first call and destroyed at normal process exit, which removes the folder with
  // its movies.
  static MovieFolder folder;
  return folder;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as a baseline, so that TearDown compares only what this test added.
    releasedCalls_ = winlayer::ReleasedReferenceCalls();
    ASSERT_EQ(winlayer::LiveComObjects(), 0);
    ASSERT_EQ(directDraw_.open(), S_OK);
  }

  void TearDown() override {
    Drop(sample);
    Drop(ddStream);
    Drop(videoStream);
    Drop(stream);
    Drop(surface);
    directDraw_.releaseReferences();
    // Counted only after the fixture's own references are gone; an object still alive here is one
    // that the test or the layer kept.
    EXPECT_EQ(winlayer::LiveComObjects(), 0);
    EXPECT_EQ(winlayer::ReleasedReferenceCalls(), releasedCalls_);
    directDraw_.close();
  }

  // Skips the test when the movie maker cannot make this movie.
  static std::string Movie(const std::string& options) {
    std::string error;
    std::string path = Movies().movie(options, error);
    // A movie that cannot be made fails the test here, yet the test runs on with an empty path, so
    // callers check for that.
    EXPECT_FALSE(path.empty()) << "moviemaker " << options << ": " << error;
    return path;
  }

  static IAMMultiMediaStream* CreateStream() {
    IAMMultiMediaStream* created = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_AMMultiMediaStream, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAMMultiMediaStream, reinterpret_cast<void**>(&created)),
              S_OK);
    return created;
  }

  // A stream prepared as the player prepares it, then OpenFile's result.
  HRESULT OpenInto(IAMMultiMediaStream*& into, const std::string& path, bool withSound = true) {
    // Overwrites the pointer without releasing it: drop an earlier stream before opening another
    // into the same variable.
    into = CreateStream();
    if (into == nullptr) {
      return E_FAIL;
    }
    EXPECT_EQ(into->Initialize(STREAMTYPE_READ, 0, nullptr), S_OK);
    EXPECT_EQ(into->AddMediaStream(ddraw3, &MSPID_PrimaryVideo, 0, nullptr), S_OK);
    if (withSound) {
      EXPECT_EQ(
          into->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, nullptr),
          S_OK);
    }
    std::u16string name = Wide(path);
    // The result is handed back unchecked, because some tests expect opening to fail.
    return into->OpenFile(name.c_str(), 0);
  }

  HRESULT Open(const std::string& path, bool withSound = true) {
    return OpenInto(stream, path, withSound);
  }

  IDirectDrawSurface* CreateSurface(int width, int height, const DDPIXELFORMAT* format = nullptr) {
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    if (format != nullptr) {
      desc.dwFlags |= DDSD_PIXELFORMAT;
      desc.ddpfPixelFormat = *format;
    }
    IDirectDrawSurface* created = nullptr;
    EXPECT_EQ(ddraw3->CreateSurface(&desc, &created, nullptr), S_OK);
    if (created != nullptr) {
      winlayer::ddraw::SurfaceView view = View(created);
      for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
          // Writes 32 bits per pixel, so a format passed in must have that size.
          PixelAt(view, x, y) = kGuard;
        }
      }
    }
    return created;
  }

  // The video stream's interfaces, and its frame size.
  SIZE BindStream() {
    EXPECT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream), S_OK);
    EXPECT_EQ(videoStream->QueryInterface(IID_IDirectDrawMediaStream,
                                          reinterpret_cast<void**>(&ddStream)),
              S_OK);
    DDSURFACEDESC format{};
    format.dwSize = sizeof(format);
    EXPECT_EQ(ddStream->GetFormat(&format, nullptr, nullptr, nullptr), S_OK);
    return SIZE{static_cast<LONG>(format.dwWidth), static_cast<LONG>(format.dwHeight)};
  }

  // A sample drawing into rect of a new surface that has a margin around it.
  void Bind(int margin = 8, const DDPIXELFORMAT* format = nullptr) {
    SIZE size = BindStream();
    // With the default margin a 160x120 movie gets a 176x136 surface and the rectangle 8, 8, 168,
    // 128.
    surface = CreateSurface(size.cx + 2 * margin, size.cy + 2 * margin, format);
    rect = RECT{margin, margin, margin + size.cx, margin + size.cy};
    ASSERT_EQ(ddStream->CreateSample(surface, &rect, 0, &sample), S_OK);
  }

  void OpenAndBind(const std::string& options) {
    std::string path = Movie(options);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Open(path), S_OK);
    ASSERT_NO_FATAL_FAILURE(Bind());
  }

  static winlayer::ddraw::SurfaceView View(IDirectDrawSurface* of) {
    winlayer::ddraw::SurfaceView view;
    EXPECT_TRUE(winlayer::ddraw::AccessSurface(of, view));
    return view;
  }

  static std::uint32_t& PixelAt(const winlayer::ddraw::SurfaceView& view, int x, int y) {
    // The row step is applied to view.bits before the cast; only x counts in 32-bit pixels.
    return reinterpret_cast<std::uint32_t*>(view.bits +
                                            static_cast<std::ptrdiff_t>(y) * view.pitch)[x];
  }

  // The number of the pattern frame in the sample's rectangle, -1 for none.
  int FrameShown() {
    winlayer::ddraw::SurfaceView view = View(surface);
    // The top byte is masked off, so the decoder sees only the 24 colour bits.
    return DecodeFrameNumber([&](int x, int y) { return PixelAt(view, x, y) & 0xFFFFFF; },
                             rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }

  // Whether every pixel outside the sample's rectangle kept the guard.
  bool OutsideUntouched() {
    winlayer::ddraw::SurfaceView view = View(surface);
    for (int y = 0; y < view.height; ++y) {
      for (int x = 0; x < view.width; ++x) {
        // Right and bottom are exclusive, as usual for a RECT.
        bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        if (!inside && PixelAt(view, x, y) != kGuard) {
          return false;
        }
      }
    }
    return true;
  }

  STREAM_TIME Time() {
    STREAM_TIME time = -1;
    EXPECT_EQ(stream->GetTime(&time), S_OK);
    return time;
  }

  // Declared before directDraw_, so the layer is constructed first and destroyed last.
  support::LayerSession layer_{support::LayerSetup{.virtualClock = true, .silent = true}};
  support::DirectDrawSession directDraw_;
  // These are references to the session's own pointers, so they show what open() fills in later.
  IDirectDrawFactory*& factory = directDraw_.factory;
  IDirectDraw*& ddraw = directDraw_.ddraw;
  IDirectDraw3*& ddraw3 = directDraw_.ddraw3;
  IDirectDrawSurface* surface = nullptr;
  IAMMultiMediaStream* stream = nullptr;
  IMediaStream* videoStream = nullptr;
  IDirectDrawMediaStream* ddStream = nullptr;
  IDirectDrawStreamSample* sample = nullptr;
  RECT rect{};

 private:
  int releasedCalls_ = 0;
};
