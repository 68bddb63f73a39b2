// The player as WinMain sets it up (main window, display), a movie to open
// and the trace read back as calls, for the presentation, command and intro
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "command_ids.h"
#include "display.h"
#include "../support/frame_pattern.h"
#include "player_fixture.h"
#include "window.h"

// One line of the trace: "Name(arguments) = result", folded runs expanded.
struct TracedLine {
  std::string name;
  std::string arguments;
  std::string result;  // "" for a call without a result
  bool faulted = false;
};

// Splits a trace line; the arguments may hold quoted text with brackets.
inline TracedLine ParseTraceLine(const std::string& line, int& repeats) {
  TracedLine parsed;
  repeats = 1;
  const std::size_t open = line.find('(');
  parsed.name = line.substr(0, open);
  if (open == std::string::npos) {
    return parsed;
  }
  std::size_t at = open + 1;
  int depth = 1;
  bool quoted = false;
  for (; at < line.size() && depth > 0; ++at) {
    const char c = line[at];
    if (quoted) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  parsed.arguments = line.substr(open + 1, at - open - 2);
  std::string rest = line.substr(at);
  if (rest.rfind(" = ", 0) == 0) {
    const std::size_t end = rest.find(" [", 3);
    parsed.result = rest.substr(3, end == std::string::npos ? std::string::npos : end - 3);
  }
  parsed.faulted = rest.find(" [fault]") != std::string::npos;
  const std::size_t fold = rest.rfind(" [x");
  if (fold != std::string::npos) {
    repeats = std::stoi(rest.substr(fold + 3));
  }
  return parsed;
}

inline std::vector<TracedLine> ParseTrace(const std::vector<std::string>& lines) {
  std::vector<TracedLine> calls;
  for (const std::string& line : lines) {
    int repeats = 1;
    TracedLine parsed = ParseTraceLine(line, repeats);
    calls.insert(calls.end(), repeats, parsed);
  }
  return calls;
}

// How the trace prints a handle or pointer argument.
inline std::string HandleText(const void* handle) {
  if (handle == nullptr) {
    return "NULL";
  }
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

// The three playback flags, written streamOpen/playing/paused.
struct Flags {
  int streamOpen;
  int playing;
  int paused;

  static Flags Parse(const char* text) {
    return Flags{text[0] - '0', text[2] - '0', text[4] - '0'};
  }
  static Flags Current() { return Flags{player.streamOpen, player.playing, player.paused}; }
  void apply() const {
    player.streamOpen = streamOpen;
    player.playing = playing;
    player.paused = paused;
  }
  bool operator==(const Flags&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Flags& flags) {
  return out << flags.streamOpen << "/" << flags.playing << "/" << flags.paused;
}

// The Open command's calls as far as the movie file's opening, in order.
inline const std::vector<std::string> kOpenFileCalls = {
    "MultiByteToWideChar",
    "CoCreateInstance",
    "IAMMultiMediaStream::Initialize",
    "IAMMultiMediaStream::AddMediaStream",
    "IAMMultiMediaStream::AddMediaStream",
    "IAMMultiMediaStream::OpenFile",
};

// Its calls once the file is open: the video stream, its format and the
// sample drawing into the off-screen surface.
inline const std::vector<std::string> kBindSampleCalls = {
    "IMultiMediaStream::GetMediaStream",
    "IMediaStream::QueryInterface",
    "IDirectDrawMediaStream::GetFormat",
    "IDirectDrawMediaStream::CreateSample",
};

// The calls ShutdownPlayer makes with every reference held, in its order.
inline const std::vector<std::string> kShutdownCalls = {"IAMMultiMediaStream::Release",
                                                        "IDirectDrawStreamSample::Release",
                                                        "IDirectDrawMediaStream::Release",
                                                        "IMediaStream::Release",
                                                        "IDirectDrawFactory::Release",
                                                        "IDirectDrawSurface::Release",
                                                        "IDirectDrawSurface::Release",
                                                        "IDirectDrawClipper::Release",
                                                        "IDirectDraw3::Release",
                                                        "IDirectDraw::Release",
                                                        "PostQuitMessage",
                                                        "CoUninitialize"};

inline bool EveryReferenceNull() {
  return player.ddFactory == nullptr && player.ddraw == nullptr && player.ddraw3 == nullptr &&
         player.primarySurface == nullptr && player.offscreenSurface == nullptr &&
         player.clipper == nullptr && player.mmStream == nullptr && player.videoStream == nullptr &&
         player.ddStream == nullptr && player.sample == nullptr;
}

inline bool EveryReferenceHeld() {
  return player.ddFactory != nullptr && player.ddraw != nullptr && player.ddraw3 != nullptr &&
         player.primarySurface != nullptr && player.offscreenSurface != nullptr &&
         player.clipper != nullptr && player.mmStream != nullptr && player.videoStream != nullptr &&
         player.ddStream != nullptr && player.sample != nullptr;
}

// The number of the pattern frame on the 640 x 480 screen, -1 for none.
inline int FrameOnScreen() {
  return DecodeFrameNumber([](int x, int y) { return winlayer::ScreenPixel(x, y); }, 0, 0, 640,
                           480);
}

class PlaybackTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    liveAtStart_ = winlayer::LiveComObjects();
  }

  // The layer's COM objects made since the test began and still alive, so
  // that a leak shows in the test that made it.
  int ObjectsLeft() const { return winlayer::LiveComObjects() - liveAtStart_; }

  // Registers the class and creates the main window with WinMain's values,
  // then sets the display up; the trace starts empty afterwards.
  static void SetUpDisplay() {
    CreateMainWindow();
    ASSERT_NE(player.hwndMain, nullptr);
    ASSERT_EQ(InitDisplay(), S_OK);
    Forget();
  }

  // The display, then the Open command on the movie in this folder.
  static void SetUpPlayback() {
    ASSERT_NO_FATAL_FAILURE(SetUpDisplay());
    HandleCommand(player.hwndMain, IDM_OPEN);
    ASSERT_EQ(Flags::Current(), Flags::Parse("1/1/0"));
    ASSERT_TRUE(EveryReferenceHeld());
    Forget();
  }

  static std::vector<TracedLine> Calls() { return ParseTrace(Trace()); }

  // The calls by name, with the argument of SetState and Seek. Left out is
  // DefWindowProcA: the default handling of what the platform sends the
  // window meanwhile (activation around a message box, painting).
  static std::vector<std::string> CallSummary() {
    std::vector<std::string> summary;
    for (const TracedLine& call : Calls()) {
      if (call.name == "DefWindowProcA") {
        continue;
      }
      const bool withArgument =
          call.name == "IMultiMediaStream::SetState" || call.name == "IMultiMediaStream::Seek";
      summary.push_back(withArgument ? call.name + "(" + call.arguments + ")" : call.name);
    }
    return summary;
  }

  // Copies a movie of these options into the test's folder as the movie
  // file. CTest runs each test in a process of its own, so the movies are
  // kept in the build tree, made once for every test that uses them.
  static void CopyMovie(const std::string& options) {
    const std::filesystem::path movie = CachedMoviePath(options);
    if (!std::filesystem::exists(movie)) {
      std::filesystem::create_directories(movie.parent_path());
      std::filesystem::path part = movie;
      part += "." + std::to_string(getpid()) + ".part";
      ASSERT_NO_FATAL_FAILURE(MakeMovie(options, part.string()));
      if (IsSkipped()) {
        return;
      }
      // A test running beside this one finds the whole file or none.
      std::filesystem::rename(part, movie);
    }
    std::filesystem::copy_file(movie, "orvanefi.dat");
  }

  // The message boxes shown since the test began.
  static std::vector<winlayer::ShownMessageBox> Boxes() { return winlayer::ShownMessageBoxes(); }

 private:
  // Named after the options and the movie maker that makes it, so that a
  // rebuilt movie maker makes its movies again.
  static std::filesystem::path CachedMoviePath(const std::string& options) {
    std::string key = options;
#ifdef MOVIEMAKER_BINARY
    std::error_code ignored;
    key += std::to_string(
        std::filesystem::last_write_time(MOVIEMAKER_BINARY, ignored).time_since_epoch().count());
#endif
    return std::filesystem::path(ORVANEFI_BINARY).parent_path() / "test-movies" /
           (std::to_string(std::hash<std::string>{}(key)) + ".dat");
  }

  int liveAtStart_ = 0;
};
