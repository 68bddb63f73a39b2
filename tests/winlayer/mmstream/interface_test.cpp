// The COM side of the service: what each call accepts and refuses, the
// interfaces of each object, and the names the trace gives them.
#include <chrono>
#include <thread>

#include "stream_fixture.h"

namespace {

// The tests below rely on this size: GetFormat must report 160 by 120, and the rectangles for
// CreateSample are chosen around it.
constexpr const char* kMovie = "--format avi --video mjpeg --audio pcm --size 160x120";

TEST_F(StreamTest, InitializeReadsFilesOnlyAndOnce) {
  struct Case {
    STREAM_TYPE type;
    DWORD flags;
  };
  for (Case refused :
       {Case{STREAMTYPE_WRITE, 0}, Case{STREAMTYPE_TRANSFORM, 0}, Case{STREAMTYPE_READ, 1}}) {
    // Each refused case gets a new object, so that no refusal can be put down to an earlier
    // Initialize.
    IAMMultiMediaStream* fresh = CreateStream();
    // Failing HRESULTs are negative. The test asks only for a failure and leaves the code open.
    EXPECT_LT(fresh->Initialize(refused.type, refused.flags, nullptr), 0)
        << refused.type << " " << refused.flags;
    Drop(fresh);
  }
  stream = CreateStream();
  EXPECT_EQ(stream->Initialize(STREAMTYPE_READ, 0, nullptr), S_OK);
  // The same arguments succeeded a line earlier, so the refusal is due to the repetition alone.
  EXPECT_LT(stream->Initialize(STREAMTYPE_READ, 0, nullptr), 0);
}

TEST_F(StreamTest, NothingButInitializeBeforeInitialize) {
  stream = CreateStream();
  std::u16string name = Wide(Movie(kMovie));
  EXPECT_EQ(stream->AddMediaStream(ddraw3, &MSPID_PrimaryVideo, 0, nullptr), MS_E_NOTINIT);
  EXPECT_EQ(stream->OpenFile(name.c_str(), 0), MS_E_NOTINIT);
  EXPECT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream), MS_E_NOTINIT);
  // A refused call must leave no pointer behind.
  EXPECT_EQ(videoStream, nullptr);
  EXPECT_EQ(stream->SetState(STREAMSTATE_RUN), MS_E_NOTINIT);
}

TEST_F(StreamTest, AddMediaStreamTakesEachPurposeOnce) {
  stream = CreateStream();
  ASSERT_EQ(stream->Initialize(STREAMTYPE_READ, 0, nullptr), S_OK);
  // Anything but one of our DirectDraw objects (or none) is refused.
  EXPECT_EQ(stream->AddMediaStream(factory, &MSPID_PrimaryVideo, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(stream->AddMediaStream(ddraw, &MSPID_PrimaryVideo, 0, &videoStream), S_OK);
  EXPECT_NE(videoStream, nullptr);
  // A second video stream is refused even when another DirectDraw interface is passed with it.
  EXPECT_EQ(stream->AddMediaStream(ddraw3, &MSPID_PrimaryVideo, 0, nullptr), MS_E_PURPOSEID);
  // Sound goes to the default output, and nowhere else.
  EXPECT_EQ(stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr), E_INVALIDARG);
  IMediaStream* sound = nullptr;
  EXPECT_EQ(stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, &sound),
            S_OK);
  // The call succeeds, yet hands out no stream for the sound, and GetMediaStream below answers
  // MS_E_NOSTREAM for it as well. The purpose still counts as taken, as the next AddMediaStream
  // shows.
  EXPECT_EQ(sound, nullptr);
  EXPECT_EQ(stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, nullptr),
            MS_E_PURPOSEID);
  EXPECT_EQ(stream->AddMediaStream(nullptr, &IID_IUnknown, 0, nullptr), MS_E_PURPOSEID);

  EXPECT_EQ(stream->GetMediaStream(MSPID_PrimaryAudio, &sound), MS_E_NOSTREAM);
  EXPECT_EQ(stream->GetMediaStream(IID_IUnknown, &sound), MS_E_NOSTREAM);
  IMediaStream* again = nullptr;
  ASSERT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &again), S_OK);
  EXPECT_EQ(again, videoStream);
  // GetMediaStream gave a reference of its own, to be released apart from videoStream's although
  // the pointers are equal.
  Drop(again);
}

TEST_F(StreamTest, TheVideoStreamIsOneObjectWithTwoInterfaces) {
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  ASSERT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream), S_OK);
  ASSERT_EQ(
      videoStream->QueryInterface(IID_IDirectDrawMediaStream, reinterpret_cast<void**>(&ddStream)),
      S_OK);
  IMediaStream* back = nullptr;
  // Going to the other interface and back must end at the pointer it started from, which shows
  // that both belong to one object.
  ASSERT_EQ(ddStream->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, videoStream);
  Drop(back);
  IMultiMediaStream* parent = nullptr;
  ASSERT_EQ(ddStream->GetMultiMediaStream(&parent), S_OK);
  IMultiMediaStream* plain = nullptr;
  // The parent comes as an IMultiMediaStream, so stream is asked for that same interface before
  // the two pointers are compared.
  ASSERT_EQ(stream->QueryInterface(IID_IMultiMediaStream, reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(parent, plain);
  Drop(parent);
  Drop(plain);
  IUnknown* none = nullptr;
  EXPECT_EQ(videoStream->QueryInterface(IID_IDirectDrawSurface, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
}

TEST_F(StreamTest, GetFormatGivesTheFrameSizeIn32BitRgb) {
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  ASSERT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream), S_OK);
  ASSERT_EQ(
      videoStream->QueryInterface(IID_IDirectDrawMediaStream, reinterpret_cast<void**>(&ddStream)),
      S_OK);
  DDSURFACEDESC format{};
  // dwSize tells the callee how large the caller's structure is. Four bytes short is refused, and
  // the same structure passes once the size is right.
  format.dwSize = sizeof(format) - 4;
  EXPECT_EQ(ddStream->GetFormat(&format, nullptr, nullptr, nullptr), DDERR_INVALIDPARAMS);
  format.dwSize = sizeof(format);
  ASSERT_EQ(ddStream->GetFormat(&format, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(format.dwFlags, DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_CAPS);
  EXPECT_EQ(format.dwWidth, 160u);
  EXPECT_EQ(format.dwHeight, 120u);
  const DDPIXELFORMAT& pixels = format.ddpfPixelFormat;
  EXPECT_EQ(pixels.dwSize, sizeof(DDPIXELFORMAT));
  EXPECT_EQ(pixels.dwFlags, DDPF_RGB);
  EXPECT_EQ(pixels.dwRGBBitCount, 32u);
  EXPECT_EQ(pixels.dwRBitMask, 0x00FF0000u);
  EXPECT_EQ(pixels.dwGBitMask, 0x0000FF00u);
  EXPECT_EQ(pixels.dwBBitMask, 0x000000FFu);
}

TEST_F(StreamTest, CreateSampleRefusesWhatItCannotDrawInto) {
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  ASSERT_NO_FATAL_FAILURE(BindStream());
  // Larger than the frame, so that a rectangle can lie inside the surface and still have the wrong
  // size.
  surface = CreateSurface(320, 240);
  IDirectDrawSurface* gone = CreateSurface(160, 120);
  // Only the pointer value is used from here on; the service has to answer DDERR_INVALIDOBJECT for
  // it.
  gone->Release();
  struct Case {
    const char* what;
    IDirectDrawSurface* surface;
    RECT rect;
    DWORD flags;
    HRESULT result;
  };
  // Each row breaks one rule and keeps the rest where it can. {200, 0, 360, 120} has the frame's
  // size of 160 by 120 but ends beyond the surface's width of 320, while {0, 0, 320, 240} fits the
  // surface and only differs from the frame's size.
  const Case cases[] = {
      {"no surface", nullptr, {0, 0, 160, 120}, 0, E_POINTER},
      {"a released surface", gone, {0, 0, 160, 120}, 0, DDERR_INVALIDOBJECT},
      {"off the right edge", surface, {200, 0, 360, 120}, 0, DDERR_INVALIDRECT},
      {"above the top", surface, {0, -1, 160, 119}, 0, DDERR_INVALIDRECT},
      {"empty", surface, {10, 10, 10, 130}, 0, DDERR_INVALIDRECT},
      {"inverted", surface, {160, 120, 0, 0}, 0, DDERR_INVALIDRECT},
      {"not the frame's size", surface, {0, 0, 320, 240}, 0, MS_E_INCOMPATIBLE},
      {"with flags", surface, {0, 0, 160, 120}, 1, E_INVALIDARG},
  };
  for (const Case& refused : cases) {
    // Whatever the out pointer held, a refusal empties it.
    IDirectDrawStreamSample* none = reinterpret_cast<IDirectDrawStreamSample*>(this);
    EXPECT_EQ(ddStream->CreateSample(refused.surface, &refused.rect, refused.flags, &none),
              refused.result)
        << refused.what;
    EXPECT_EQ(none, nullptr) << refused.what;
  }
  // A whole surface of the frame's size needs no rectangle.
  IDirectDrawSurface* exact = CreateSurface(160, 120);
  EXPECT_EQ(ddStream->CreateSample(exact, nullptr, 0, &sample), S_OK);
  Drop(exact);
}

TEST_F(StreamTest, UpdatesAreSynchronousOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kMovie));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  int event = 0;
  EXPECT_EQ(sample->Update(1, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(sample->Update(0, &event, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  // The two refused calls used up no frame: the first one accepted shows frame 0.
  EXPECT_EQ(FrameShown(), 0);
}

// A surface whose bytes run red, green, blue gets the same picture.
TEST_F(StreamTest, FramesTakeTheSurfacesChannelOrder) {
  // Red has the lowest byte here and blue the third, the reverse of the masks GetFormat reports.
  DDPIXELFORMAT reversed{
      sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0};
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  ASSERT_NO_FATAL_FAILURE(Bind(8, &reversed));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  // Three updates show frames 0, 1 and 2, hence the 2 decoded below.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  }
  winlayer::ddraw::SurfaceView view = View(surface);
  auto asRgb = [&](int x, int y) {
    std::uint32_t pixel = PixelAt(view, x, y);
    // Swaps the outer bytes to get back to 0xRRGGBB: a stored 0x332211, with red 0x11 lowest,
    // becomes 0x112233.
    return (pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF);
  };
  EXPECT_EQ(DecodeFrameNumber(asRgb, rect.left, rect.top, 160, 120), 2);
  EXPECT_TRUE(OutsideUntouched());
}

// A sample that fills its surface, as the player's does, has each frame
// become the surface's pixels: the decoding that goes on meanwhile into the
// stream's other frames leaves what the surface shows alone.
TEST_F(StreamTest, AFrameThatFillsItsSurfaceStaysWhileDecodingGoesOn) {
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  ASSERT_NO_FATAL_FAILURE(Bind(0));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 6; ++frame) {
    // Read anew before each update, since the address changes with every frame. An unchanged
    // address would mean that the pixels had been copied into the old memory.
    const std::uint8_t* before = View(surface).bits;
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(FrameShown(), frame);
    ASSERT_NE(View(surface).bits, before) << "frame " << frame << " was copied";
  }
  // Time for the decoder to fill every free frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FrameShown(), 5);
  // The wait cost no frame either: the next update shows 6, directly after 5.
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(FrameShown(), 6);
}

// The trace names every call by the interface it was made through.
TEST_F(StreamTest, TheTraceNamesEachInterface) {
  winlayer::SetTraceCapture(true);
  winlayer::ClearCapturedTrace();
  ASSERT_NO_FATAL_FAILURE(OpenAndBind(kMovie));
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  // The last four names expected below follow the order of these releases.
  Drop(stream);
  Drop(sample);
  Drop(ddStream);
  Drop(videoStream);
  std::vector<std::string> names;
  for (const std::string& line : winlayer::CapturedTrace()) {
    // Keeps the name and drops the arguments; a line without a parenthesis stays whole.
    std::string name = line.substr(0, line.find('('));
    // Calls on the DirectDraw object and its surfaces come from setting up and are not what this
    // test is about.
    if (name.find("DirectDraw3::") == std::string::npos &&
        name.find("Surface::") == std::string::npos) {
      names.push_back(name);
    }
  }
  winlayer::SetTraceCapture(false);
  // Order and number both count. A method goes by the interface that declares it, so SetState
  // called through an IAMMultiMediaStream appears under IMultiMediaStream, while QueryInterface
  // and Release go by the type of the pointer used.
  std::vector<std::string> expected = {"CoCreateInstance",
                                       "IAMMultiMediaStream::Initialize",
                                       "IAMMultiMediaStream::AddMediaStream",
                                       "IAMMultiMediaStream::AddMediaStream",
                                       "IAMMultiMediaStream::OpenFile",
                                       "IMultiMediaStream::GetMediaStream",
                                       "IMediaStream::QueryInterface",
                                       "IDirectDrawMediaStream::GetFormat",
                                       "IDirectDrawMediaStream::CreateSample",
                                       "IMultiMediaStream::SetState",
                                       "IStreamSample::Update",
                                       "IAMMultiMediaStream::Release",
                                       "IDirectDrawStreamSample::Release",
                                       "IDirectDrawMediaStream::Release",
                                       "IMediaStream::Release"};
  EXPECT_EQ(names, expected);
}

// A fault rule answers a call without its work and empties its out pointer.
TEST_F(StreamTest, FaultRulesAnswerInsteadOfTheService) {
  // Rules are separated by commas. One without a number answers the call whenever it is made; #2
  // picks out the second call alone.
  ASSERT_TRUE(
      winlayer::SetFaults("IMultiMediaStream::GetMediaStream=MS_E_NOSTREAM,"
                          "IStreamSample::Update#2=MS_S_ENDOFSTREAM"));
  ASSERT_EQ(Open(Movie(kMovie)), S_OK);
  IMediaStream* none = reinterpret_cast<IMediaStream*>(this);
  EXPECT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &none), MS_E_NOSTREAM);
  EXPECT_EQ(none, nullptr);
  // Bind needs a working GetMediaStream, so all rules are cleared and only the one for Update is
  // set again.
  winlayer::ClearFaults();
  ASSERT_TRUE(winlayer::SetFaults("IStreamSample::Update#2=MS_S_ENDOFSTREAM"));
  ASSERT_NO_FATAL_FAILURE(Bind());
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), MS_S_ENDOFSTREAM);
  // The rule was for the second call only, so the third does its work again.
  EXPECT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
  // The faulted call did none of its work: the frame after the first.
  EXPECT_EQ(FrameShown(), 1);
}

}  // namespace
