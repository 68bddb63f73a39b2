// The intro as a whole: the built player run as a child process on the
// headless devices, its exit code, trace and last screen; and a close
// request while WinMain plays a movie in this process.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback_fixture.h"
#include "player_process.h"

namespace {

constexpr int kMovieFrames = 25;

std::vector<TracedLine> WithoutDefaultHandling(const std::vector<TracedLine>& calls) {
  std::vector<TracedLine> kept;
  for (const TracedLine& call : calls) {
    if (call.name != "DefWindowProcA") {
      kept.push_back(call);
    }
  }
  return kept;
}

// Reads calls off a trace in order, reporting the first one out of place.
class TraceReader {
 public:
  explicit TraceReader(std::vector<TracedLine> calls) : calls_(std::move(calls)) {}

  bool atEnd() const { return at_ >= calls_.size(); }
  const TracedLine& peek() const { return calls_[at_]; }
  // The call the last expect() took.
  const TracedLine& last() const { return calls_[at_ - 1]; }

  // The next call, which must be `name` (and have this result, if given).
  bool expect(const std::string& name, const char* result = nullptr) {
    if (atEnd()) {
      ADD_FAILURE() << "the trace ends where " << name << " was due";
      return false;
    }
    const TracedLine& call = calls_[at_];
    if (call.name != name || (result != nullptr && call.result != result)) {
      ADD_FAILURE() << "call " << at_ << ": " << call.name << "(" << call.arguments
                    << ") = " << call.result << " where " << name << " = "
                    << (result != nullptr ? result : "any") << " was due";
      return false;
    }
    ++at_;
    return true;
  }

  bool expectAll(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (!expect(name)) {
        return false;
      }
    }
    return true;
  }

  // The loop taking and dispatching a message (and nothing the dispatch
  // did); false if the next call does not start one.
  bool skipMessage() {
    if (atEnd() || peek().name != "PeekMessageA" || peek().result != "0x1") {
      return false;
    }
    ++at_;
    return expect("GetMessageA") && expect("TranslateMessage") && expect("DispatchMessageA");
  }

 private:
  std::vector<TracedLine> calls_;
  std::size_t at_ = 0;
};

std::vector<std::string> OpenCalls() {
  std::vector<std::string> calls = kOpenFileCalls;
  calls.insert(calls.end(), kBindSampleCalls.begin(), kBindSampleCalls.end());
  return calls;
}
const std::vector<std::string> kOpen = OpenCalls();

// Reads the frames of the loop up to the end of the stream; the number of
// frames blitted, or -1 where the trace goes astray.
int ReadFrames(TraceReader& reader) {
  int frames = 0;
  for (;;) {
    if (reader.skipMessage()) {
      continue;
    }
    if (!reader.expect("PeekMessageA", "0x0") || reader.atEnd()) {
      return -1;
    }
    if (reader.peek().name == "IStreamSample::Update" && reader.peek().result == "0x40003") {
      reader.expect("IStreamSample::Update");
      return frames;
    }
    if (!reader.expect("IStreamSample::Update", "0x0") ||
        !reader.expectAll({"GetClientRect", "ClientToScreen", "ClientToScreen"}) ||
        !reader.expect("IDirectDrawSurface::Blt", "0x0")) {
      return -1;
    }
    ++frames;
  }
}

int FrameInScreenshot(const std::string& path) {
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (loaded == nullptr) {
    ADD_FAILURE() << "no screenshot: " << SDL_GetError();
    return -1;
  }
  SDL_Surface* pixels = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  if (pixels == nullptr || pixels->w != 640 || pixels->h != 480) {
    ADD_FAILURE() << "the screenshot is not a 640 x 480 picture";
    SDL_FreeSurface(pixels);
    return -1;
  }
  const int frame = DecodeFrameNumber(
      [&](int x, int y) {
        const auto* row = static_cast<const std::uint8_t*>(pixels->pixels) + y * pixels->pitch;
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
      },
      0, 0, 640, 480);
  SDL_FreeSurface(pixels);
  return frame;
}

struct IntroMovie {
  const char* name;
  const char* options;
};

void PrintTo(const IntroMovie& movie, std::ostream* out) { *out << movie.name; }

class IntroTest : public PlaybackTest, public ::testing::WithParamInterface<IntroMovie> {};

// Start-up, the open, one idle pass per frame, and the end of the stream
// that stops it and quits; after the loop WinMain releases what is held,
// and does nothing else.
TEST_P(IntroTest, RunsToTheEndByItself) {
  ASSERT_NO_FATAL_FAILURE(
      CopyMovie(std::string(GetParam().options) + " --frames " + std::to_string(kMovieFrames)));

  const std::optional<int> exitCode =
      RunPlayer({{"WINLAYER_TRACE", "trace.txt"}, {"WINLAYER_SCREENSHOT", "screen.bmp"}}).exitCode;

  ASSERT_EQ(exitCode, 0);
  const std::vector<TracedLine> calls = ReadTrace("trace.txt");
  TraceReader reader(WithoutDefaultHandling(calls));
  ASSERT_TRUE(reader.expectAll(StartUpCalls()));
  const std::string window = std::find_if(calls.begin(), calls.end(), [](const TracedLine& call) {
                               return call.name == "CreateWindowExA";
                             })->result;
  EXPECT_EQ(reader.last().arguments, window + ", 273, 1001, 0");
  while (reader.skipMessage() && !reader.atEnd() && reader.peek().name != "MultiByteToWideChar") {
  }
  ASSERT_TRUE(reader.expectAll(kOpen));
  ASSERT_TRUE(reader.expect("IMultiMediaStream::SetState", "0x0"));
  EXPECT_EQ(reader.last().arguments, "1");

  EXPECT_EQ(ReadFrames(reader), kMovieFrames);

  ASSERT_TRUE(reader.expect("IMultiMediaStream::SetState"));
  EXPECT_EQ(reader.last().arguments, "0");
  ASSERT_TRUE(reader.expect("PostQuitMessage"));
  EXPECT_EQ(reader.last().arguments, "0");
  ASSERT_TRUE(reader.expect("PeekMessageA", "0x1"));
  ASSERT_TRUE(reader.expect("GetMessageA", "0x0"));
  // The shutdown's releases, without its quit request and CoUninitialize.
  EXPECT_TRUE(
      reader.expectAll(std::vector<std::string>(kShutdownCalls.begin(), kShutdownCalls.end() - 2)));
  EXPECT_TRUE(reader.atEnd()) << "after the references: " << reader.peek().name;
  EXPECT_EQ(FrameInScreenshot("screen.bmp"), kMovieFrames - 1);
}

// The test movie, and the intro's own kind of movie.
INSTANTIATE_TEST_SUITE_P(
    Movies, IntroTest,
    ::testing::Values(IntroMovie{"Mjpeg320x240", "--size 320x240"},
                      IntroMovie{"Mpeg1Video640x480",
                                 "--size 640x480 --video mpeg1video --audio mp2 --format mpeg"}),
    [](const ::testing::TestParamInfo<IntroMovie>& info) { return info.param.name; });

struct FailureRun {
  const char* name;
  const char* faults;
  bool movie;
  std::vector<std::string> boxes;
};

void PrintTo(const FailureRun& value, std::ostream* out) { *out << value.name; }

class IntroFailureTest : public PlaybackTest, public ::testing::WithParamInterface<FailureRun> {};

// As the trace prints a text argument.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else {
      if (c == '"' || c == '\\') {
        quoted += '\\';
      }
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Every failure path ends the process with 0 after its box, owned by the
// main window (by none when there is no window).
TEST_P(IntroFailureTest, EndsWithExitCode0AfterItsBox) {
  const FailureRun& run = GetParam();
  if (run.movie) {
    ASSERT_NO_FATAL_FAILURE(CopyMovie("--size 320x240 --frames 5"));
  }

  const std::optional<int> exitCode = RunPlayer({{"WINLAYER_TRACE", "trace.txt"},
                                                 {"WINLAYER_FAULTS", run.faults},
                                                 {"WINLAYER_MSGBOX", "IDOK,IDOK"}})
                                          .exitCode;

  ASSERT_EQ(exitCode, 0);
  std::string owner = "NULL";
  std::vector<std::string> boxes;
  for (const TracedLine& call : ReadTrace("trace.txt")) {
    if (call.name == "CreateWindowExA" && call.result != "0x0") {
      owner = call.result;
    }
    if (call.name == "MessageBoxA") {
      boxes.push_back(call.arguments);
    }
    EXPECT_NE(call.result, "released reference") << call.name;
  }
  std::vector<std::string> expected;
  for (const std::string& text : run.boxes) {
    expected.push_back(owner + ", " + Quoted(text) + ", \"Error\", 0x0");
  }
  EXPECT_EQ(boxes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IntroFailureTest,
    ::testing::Values(
        FailureRun{"NoWindow", "CreateWindowExA=0", true, {"Couldn't create window."}},
        // The Open posted before ShutdownPlayer's quit still arrives, but
        // finds nothing to open the movie onto: one box only.
        FailureRun{"DisplayModeStatus",
                   "IDirectDraw::SetDisplayMode=1",
                   true,
                   {"Couldn't set display mode"}},
        FailureRun{
            "Clipper", "IDirectDraw3::CreateClipper=E_FAIL", true, {"Couldn't create Clipper"}},
        FailureRun{"NoMovieFile", "", false, {"File format not supported."}},
        FailureRun{"CreateSample",
                   "IDirectDrawMediaStream::CreateSample=E_FAIL",
                   true,
                   {"Initialization failure in InitRenderToSurface"}},
        FailureRun{"Blt", "IDirectDrawSurface::Blt=E_FAIL", true, {"Blt failed"}}),
    [](const ::testing::TestParamInfo<FailureRun>& info) { return info.param.name; });

// The message's number and wParam in DefWindowProcA's arguments.
bool IsDefault(const TracedLine& call, UINT message, std::optional<WPARAM> wParam = {}) {
  if (call.name != "DefWindowProcA") {
    return false;
  }
  const std::string& text = call.arguments;
  const std::size_t first = text.find(", ");
  const std::size_t second = text.find(", ", first + 2);
  if (first == std::string::npos || second == std::string::npos) {
    return false;
  }
  const unsigned long long number = std::strtoull(text.c_str() + first + 2, nullptr, 0);
  const unsigned long long parameter = std::strtoull(text.c_str() + second + 2, nullptr, 0);
  return number == message && (!wParam || parameter == *wParam);
}

using CloseRequestTest = PlaybackTest;

// The device's close request, while WinMain presents a long movie, goes the
// default way to the window's destruction, whose WM_DESTROY shuts down.
TEST_F(CloseRequestTest, ShutsDownAndWinMainReturns0) {
  ASSERT_NO_FATAL_FAILURE(
      CopyMovie("--size 64x48 --rate 100 --seconds 20 --audio-rate 8000 --channels 1"));
  std::atomic<bool> done{false};
  std::thread requester([&] {
    // Asks once a few frames are on the screen.
    while (!done) {
      int blits = 0;
      for (const std::string& line : winlayer::CapturedTrace()) {
        blits += line.rfind("IDirectDrawSurface::Blt", 0) == 0;
      }
      if (blits >= 5) {
        winlayer::InjectCloseRequest();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  static int moduleImage;
  char noArguments[] = "";
  const int result =
      WinMain(reinterpret_cast<HINSTANCE>(&moduleImage), nullptr, noArguments, SW_SHOWDEFAULT);
  done = true;
  requester.join();

  EXPECT_EQ(result, 0);
  const std::vector<TracedLine> calls = Calls();
  std::size_t at = 0;
  while (at < calls.size() && !IsDefault(calls[at], WM_SYSCOMMAND, SC_CLOSE)) {
    ++at;
  }
  ASSERT_LT(at, calls.size()) << "no WM_SYSCOMMAND SC_CLOSE reached DefWindowProcA";
  while (at < calls.size() && !IsDefault(calls[at], WM_CLOSE)) {
    ++at;
  }
  ASSERT_LT(at, calls.size()) << "no WM_CLOSE reached DefWindowProcA";
  const std::vector<TracedLine> after =
      WithoutDefaultHandling(std::vector<TracedLine>(calls.begin() + at, calls.end()));
  TraceReader reader(after);
  EXPECT_TRUE(reader.expectAll(kShutdownCalls));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().name + " = " + after.back().result, "GetMessageA = 0x0");

  int blits = 0;
  for (const TracedLine& call : calls) {
    blits += call.name == "IDirectDrawSurface::Blt";
  }
  EXPECT_GE(blits, 5);
  EXPECT_LT(blits, 2000);
  EXPECT_TRUE(EveryReferenceNull());
  EXPECT_FALSE(IsWindow(player.hwndMain));
  EXPECT_EQ(ObjectsLeft(), 0);
}

}  // namespace
