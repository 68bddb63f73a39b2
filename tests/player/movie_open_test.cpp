// Opening the movie and binding its video to the off-screen surface, run in
// this process after a real display setup, each failing step by a fault and
// for real, with the one box it shows and what it leaves in the player.
#include <fstream>
#include <string>
#include <vector>

#include "movie.h"
#include "playback_fixture.h"

namespace {

// The 320 x 240 here comes back as the expected sourceRect, the CreateSample rectangle and the
// sourceRight of 320 in the tests below, so a new size has to be changed there too.
constexpr char kMovie[] = "--size 320x240 --frames 5";

// DefWindowProcA is left out because default handling of window messages is no step of opening or
// binding, and the tests compare these lists for exact equality.
std::vector<std::string> Names(const std::vector<TracedLine>& calls) {
  std::vector<std::string> names;
  for (const TracedLine& call : calls) {
    if (call.name != "DefWindowProcA") {
      names.push_back(call.name);
    }
  }
  return names;
}

// The calls after the box, in order.
std::vector<std::string> NamesAfterTheBox(const std::vector<TracedLine>& calls) {
  // An empty result means either that the box was the last call or that no box came up, so the
  // callers check the box itself with OnlyBox. For A, MessageBoxA, B the result is B.
  std::vector<std::string> names = Names(calls);
  auto box = std::find(names.begin(), names.end(), "MessageBoxA");
  return box == names.end() ? std::vector<std::string>()
                            : std::vector<std::string>(box + 1, names.end());
}

class MovieOpenTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    // A failed ASSERT inside a helper leaves only that helper; the wrapper makes SetUp stop as
    // well, and GoogleTest then skips the test body, which needs the display's objects.
    ASSERT_NO_FATAL_FAILURE(SetUpDisplay());
  }

  // The one box shown: its text, with caption "Error" and an OK button,
  // owned by the main window.
  static std::string OnlyBox() {
    std::vector<winlayer::ShownMessageBox> boxes = Boxes();
    // ASSERT macros only work in functions returning void, so the count is an EXPECT and the
    // explicit return below keeps boxes[0] from being read when there is none. The empty text then
    // fails the caller's comparison too.
    EXPECT_EQ(boxes.size(), 1u);
    if (boxes.size() != 1) {
      return "";
    }
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    for (const TracedLine& call : Calls()) {
      if (call.name == "MessageBoxA") {
        // rfind from position 0 can only match at the very start, so 0 means "begins with". The
        // comma keeps a longer handle that starts with the same digits from passing.
        EXPECT_EQ(call.arguments.rfind(HandleText(player.hwndMain) + ",", 0), 0u) << call.arguments;
      }
    }
    return boxes[0].text;
  }
};

// One failing step of OpenMovieStream. The faults text names a call and the result forced on it;
// "#1" and "#2" pick out the first or second call of that name.
struct OpenFault {
  const char* name;
  const char* faults;
  const char* text;
  // Whether a stream was created, to be given up after the box.
  bool created;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's own
// namespace; without it a failing parameter is printed as raw bytes.
void PrintTo(const OpenFault& value, std::ostream* out) { *out << value.name; }

class OpenFaultTest : public MovieOpenTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(OpenFaultTest, ShowsItsTextReleasesTheNewStreamAndKeepsMmStream) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  // Set only after the display is up, so that the fault meets the open alone. The ASSERT stops the
  // test if the text is refused, since the open would then run without its fault.
  ASSERT_TRUE(winlayer::SetFaults(GetParam().faults));
  EXPECT_EQ(OpenMovieStream(MOVIE_FILE), E_FAIL);
  EXPECT_EQ(OnlyBox(), GetParam().text);
  EXPECT_EQ(player.mmStream, nullptr);
  std::vector<std::string> after = NamesAfterTheBox(Calls());
  // The whole rest of the trace is compared, so any further call after the box fails the test, not
  // only a missing Release.
  EXPECT_EQ(after, GetParam().created ? std::vector<std::string>{"IAMMultiMediaStream::Release"}
                                      : std::vector<std::string>{});
}

// Both AddMediaStream rows show the same text, so only the "#" number tells video from sound.
// Create is the one row without a Release: CoCreateInstance itself failed and there is no stream
// to give up.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFaultTest,
    ::testing::Values(OpenFault{"Create", "CoCreateInstance=REGDB_E_CLASSNOTREG",
                                "Could not create a CLSID_MultiMediaStream object\n"
                                "Check you have run regsvr32 amstream.dll\n",
                                false},
                      OpenFault{"Initialize", "IAMMultiMediaStream::Initialize=E_FAIL",
                                "Initialize failed.", true},
                      OpenFault{"AddVideo", "IAMMultiMediaStream::AddMediaStream#1=E_FAIL",
                                "AddMediaStream failed.", true},
                      OpenFault{"AddSound", "IAMMultiMediaStream::AddMediaStream#2=E_FAIL",
                                "AddMediaStream failed.", true},
                      OpenFault{"OpenFile", "IAMMultiMediaStream::OpenFile=E_FAIL",
                                "File format not supported.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The test looks at movieOptions first, then at content; with both null no file is written.
struct BadMovie {
  const char* name;
  // Written as the movie file; nullptr: no file at all ...
  std::string (*content)();
  // ... or the movie maker's movie of these options, cut to cutTo bytes.
  const char* movieOptions = nullptr;
  // Used only together with movieOptions, and must be smaller than the movie made from them.
  std::size_t cutTo = 0;
};

void PrintTo(const BadMovie& value, std::ostream* out) { *out << value.name; }

class BadMovieTest : public MovieOpenTest, public ::testing::WithParamInterface<BadMovie> {};

TEST_P(BadMovieTest, IsAFormatNotSupported) {
  const BadMovie& bad = GetParam();
  std::string bytes;
  if (bad.movieOptions != nullptr) {
    // Made under another name, so that the whole movie never lies where the player looks for its
    // file.
    ASSERT_NO_FATAL_FAILURE(MakeMovie(bad.movieOptions, "whole.dat"));
    std::ifstream in("whole.dat", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // resize would pad a shorter file with zero bytes instead of cutting it, and the row would no
    // longer test a truncated movie.
    ASSERT_GT(bytes.size(), bad.cutTo);
    bytes.resize(bad.cutTo);
  } else if (bad.content != nullptr) {
    bytes = bad.content();
  }
  // Asks whether the row has a source, not whether bytes is empty: the Empty row must still create
  // a file of zero bytes, or it would repeat Missing.
  if (bad.movieOptions != nullptr || bad.content != nullptr) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before OpenMovieStream reads it.
    std::ofstream(MOVIE_FILE, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(OpenMovieStream(MOVIE_FILE), E_FAIL);
  EXPECT_EQ(OnlyBox(), "File format not supported.");
  EXPECT_EQ(player.mmStream, nullptr);
  std::vector<TracedLine> calls = Calls();
  auto openFile = std::find_if(calls.begin(), calls.end(), [](const TracedLine& call) {
    return call.name == "IAMMultiMediaStream::OpenFile";
  });
  ASSERT_NE(openFile, calls.end());
  EXPECT_EQ(openFile->arguments, "L\"orvanefi.dat\", 0");
  // A failing HRESULT has its top bit set, as E_FAIL, 0x80004005, does. Only the start is checked,
  // so the rows need not agree on one error code.
  EXPECT_EQ(openFile->result.rfind("0x8", 0), 0u) << openFile->result;
  EXPECT_EQ(NamesAfterTheBox(calls), std::vector<std::string>{"IAMMultiMediaStream::Release"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadMovieTest,
    ::testing::Values(BadMovie{"Missing", nullptr}, BadMovie{"Empty", [] { return std::string(); }},
                      BadMovie{"Text",
                               [] { return std::string("Orvane Fast Intro\nby Pimbal\n"); }},
                      // Cut after the header, inside the first picture.
                      BadMovie{"Truncated", nullptr,
                               "--format avi --video mjpeg --size 320x240 --frames 5", 12000}),
    [](const auto& info) { return std::string(info.param.name); });

// A conversion that fails leaves the name empty: the calls go on as ever and
// the file of no name is a format not supported.
TEST_F(MovieOpenTest, AFailedConversionOpensAnEmptyName) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  // 0 is what MultiByteToWideChar returns on failure.
  ASSERT_TRUE(winlayer::SetFaults("MultiByteToWideChar=0"));
  EXPECT_EQ(OpenMovieStream(MOVIE_FILE), E_FAIL);
  EXPECT_EQ(OnlyBox(), "File format not supported.");
  std::vector<TracedLine> calls = Calls();
  auto openFile = std::find_if(calls.begin(), calls.end(), [](const TracedLine& call) {
    return call.name == "IAMMultiMediaStream::OpenFile";
  });
  ASSERT_NE(openFile, calls.end());
  EXPECT_EQ(openFile->arguments, "L\"\", 0");
  // The full list of a normal open is expected before the box, which shows that the failed
  // conversion cuts no step short.
  std::vector<std::string> expected = kOpenFileCalls;
  expected.insert(expected.end(), {"MessageBoxA", "IAMMultiMediaStream::Release"});
  EXPECT_EQ(Names(calls), expected);
}

// A failure while a movie is open leaves the open one in mmStream.
TEST_F(MovieOpenTest, AFailureKeepsTheStreamOpenBefore) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  ASSERT_EQ(OpenMovieStream(MOVIE_FILE), S_OK);
  // A plain copy of the pointer for the comparison below; it takes no reference, so the player
  // remains the owner.
  IAMMultiMediaStream* open = player.mmStream;
  ASSERT_NE(open, nullptr);
  // Set after the first open has succeeded, so that only the second one fails.
  ASSERT_TRUE(winlayer::SetFaults("IAMMultiMediaStream::OpenFile=E_FAIL"));
  EXPECT_EQ(OpenMovieStream(MOVIE_FILE), E_FAIL);
  EXPECT_EQ(player.mmStream, open);
}

TEST_F(MovieOpenTest, OpensAndBindsWithoutABox) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  ASSERT_EQ(OpenMovieStream(MOVIE_FILE), S_OK);
  // Binding takes the video from the stream OpenMovieStream left in mmStream, so it has to come
  // second.
  ASSERT_EQ(InitRenderToSurface(), S_OK);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(player.sourceRect.left, 0);
  EXPECT_EQ(player.sourceRect.top, 0);
  EXPECT_EQ(player.sourceRect.right, 320);
  EXPECT_EQ(player.sourceRect.bottom, 240);
  EXPECT_NE(player.videoStream, nullptr);
  EXPECT_NE(player.ddStream, nullptr);
  EXPECT_NE(player.sample, nullptr);

  std::vector<std::string> calls;
  for (const TracedLine& call : Calls()) {
    // Its result is a count of characters, not a status, and would fail the check for 0x0 at the
    // end.
    if (call.name != "MultiByteToWideChar") {
      calls.push_back(call.name + "(" + call.arguments + ") = " + call.result);
    }
  }
  const std::string ddraw3 = HandleText(player.ddraw3);
  const std::string offscreen = HandleText(player.offscreenSurface);
  // Five calls open the file and four bind the video. An ASSERT, because the lines below index up
  // to calls[8].
  ASSERT_EQ(calls.size(), 9u);
  // Only the beginning is compared where a call ends in the address of a result, which the test
  // cannot know beforehand.
  EXPECT_EQ(
      calls[0].rfind(
          "CoCreateInstance(CLSID_AMMultiMediaStream, NULL, 0x1, IID_IAMMultiMediaStream, ", 0),
      0u)
      << calls[0];
  EXPECT_EQ(calls[1], "IAMMultiMediaStream::Initialize(0, 0, NULL) = 0x0");
  EXPECT_EQ(calls[2], "IAMMultiMediaStream::AddMediaStream(" + ddraw3 +
                          ", MSPID_PrimaryVideo, 0, NULL) = 0x0");
  // Sound gets no object of the player's: NULL with flag 1, AMMSF_ADDDEFAULTRENDERER, asks for the
  // default sound renderer.
  EXPECT_EQ(calls[3],
            "IAMMultiMediaStream::AddMediaStream(NULL, MSPID_PrimaryAudio, 1, NULL) = 0x0");
  EXPECT_EQ(calls[4], "IAMMultiMediaStream::OpenFile(L\"orvanefi.dat\", 0) = 0x0");
  EXPECT_EQ(calls[5].rfind("IMultiMediaStream::GetMediaStream(MSPID_PrimaryVideo, ", 0), 0u)
      << calls[5];
  EXPECT_EQ(calls[6].rfind("IMediaStream::QueryInterface(IID_IDirectDrawMediaStream, ", 0), 0u)
      << calls[6];
  EXPECT_EQ(calls[7].rfind("IDirectDrawMediaStream::GetFormat(", 0), 0u) << calls[7];
  EXPECT_EQ(calls[8].rfind(
                "IDirectDrawMediaStream::CreateSample(" + offscreen + ", {0, 0, 320, 240}, 0, ", 0),
            0u)
      << calls[8];
  for (const std::string& call : calls) {
    // " = 0x0" is six characters long. This also checks the results of the calls matched above
    // only by their beginning.
    EXPECT_EQ(call.substr(call.size() - 6), " = 0x0") << call;
  }
}

// Opened again, the new stream takes the place of the old, whose
// references go first: only the new one plays.
TEST_F(MovieOpenTest, OpeningAgainReleasesTheOldStreamsReferences) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  ASSERT_EQ(OpenMovieStream(MOVIE_FILE), S_OK);
  ASSERT_EQ(InitRenderToSurface(), S_OK);
  IAMMultiMediaStream* old = player.mmStream;
  // Counted with one movie opened and bound. The same count after opening and binding again shows
  // that nothing of the first movie is still alive.
  int objects = winlayer::LiveComObjects();
  Forget();
  ASSERT_EQ(OpenMovieStream(MOVIE_FILE), S_OK);
  // The old stream is released only after the new one exists, so the two cannot share an address
  // and the comparison is meaningful.
  EXPECT_NE(player.mmStream, old);
  EXPECT_EQ(player.sample, nullptr);
  EXPECT_EQ(player.ddStream, nullptr);
  EXPECT_EQ(player.videoStream, nullptr);
  std::vector<std::string> names = Names(Calls());
  // The releases are the last four calls, after the new file has been opened; an open that fails
  // before them leaves the old movie in place.
  std::vector<std::string> tail(names.end() - 4, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "IAMMultiMediaStream::Release", "IDirectDrawStreamSample::Release",
                      "IDirectDrawMediaStream::Release", "IMediaStream::Release"}));
  ASSERT_EQ(InitRenderToSurface(), S_OK);
  EXPECT_EQ(winlayer::LiveComObjects(), objects);
}

// One failing step of InitRenderToSurface. Unlike a failed open, a failed bind releases nothing
// itself: what it obtained stays in the player until ShutdownPlayer.
struct BindFault {
  const char* name;
  const char* faults;
  // What the player holds afterwards, for the ShutdownPlayer after it.
  bool videoStreamHeld;
  bool ddStreamHeld;
  // sourceRect's right edge: written once the format is known.
  LONG sourceRight;
  // In the order ShutdownPlayer must make them: the multimedia stream first, then ddStream, then
  // videoStream, leaving out those not held.
  std::vector<std::string> shutdownReleases;
};

void PrintTo(const BindFault& value, std::ostream* out) { *out << value.name; }

class BindFaultTest : public MovieOpenTest, public ::testing::WithParamInterface<BindFault> {};

TEST_P(BindFaultTest, ShowsOneBoxAndLeavesWhatItGotToShutdown) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(kMovie));
  ASSERT_EQ(OpenMovieStream(MOVIE_FILE), S_OK);
  ASSERT_TRUE(winlayer::SetFaults(GetParam().faults));
  EXPECT_EQ(InitRenderToSurface(), E_FAIL);
  EXPECT_EQ(OnlyBox(), "Initialization failure in InitRenderToSurface");
  EXPECT_EQ(player.videoStream != nullptr, GetParam().videoStreamHeld);
  EXPECT_EQ(player.ddStream != nullptr, GetParam().ddStreamHeld);
  EXPECT_EQ(player.sample, nullptr);
  EXPECT_EQ(player.sourceRect.right, GetParam().sourceRight);

  // Drops the calls made so far, so that the releases gathered below are those of ShutdownPlayer
  // alone.
  Forget();
  ShutdownPlayer();
  std::vector<std::string> releases;
  for (const std::string& name : Names(Calls())) {
    // Keeps the calls on the stream interfaces and passes over the releases of the display's
    // objects, which are the same for each row.
    if (name.find("MultiMediaStream::") != std::string::npos ||
        name.find("MediaStream::") != std::string::npos) {
      releases.push_back(name);
    }
  }
  EXPECT_EQ(releases, GetParam().shutdownReleases);
  // Covers what the filter above passed over: the display's objects must be gone as well.
  EXPECT_EQ(winlayer::LiveComObjects(), 0);
}

// Each row fails one step later than the row before. GetFormat and CreateSample hold the same
// references and differ only in sourceRight: 0 while the format is unknown, 320 once it has been
// read.
INSTANTIATE_TEST_SUITE_P(
    Steps, BindFaultTest,
    ::testing::Values(BindFault{"GetMediaStream",
                                "IMultiMediaStream::GetMediaStream=MS_E_NOSTREAM",
                                false,
                                false,
                                0,
                                {"IAMMultiMediaStream::Release"}},
                      BindFault{"QueryInterface",
                                "IMediaStream::QueryInterface=E_NOINTERFACE",
                                true,
                                false,
                                0,
                                {"IAMMultiMediaStream::Release", "IMediaStream::Release"}},
                      BindFault{"GetFormat",
                                "IDirectDrawMediaStream::GetFormat=E_FAIL",
                                true,
                                true,
                                0,
                                {"IAMMultiMediaStream::Release", "IDirectDrawMediaStream::Release",
                                 "IMediaStream::Release"}},
                      BindFault{"CreateSample",
                                "IDirectDrawMediaStream::CreateSample=E_FAIL",
                                true,
                                true,
                                320,
                                {"IAMMultiMediaStream::Release", "IDirectDrawMediaStream::Release",
                                 "IMediaStream::Release"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
