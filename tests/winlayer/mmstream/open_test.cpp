// OpenFile: by content whatever the name, and a clear failure for whatever
// cannot be played, with nothing lost or left behind.
#include <cstring>
#include <fstream>

#include "stream_fixture.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Half a second of the tone, 8000 samples a second, in a WAV file.
std::string SoundOnly() {
  constexpr int kRate = 8000;
  constexpr int kSamples = kRate / 2;
  std::string wave = "RIFF....WAVEfmt ";
  auto add = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      wave += static_cast<char>(value >> (8 * i) & 0xFF);
    }
  };
  add(16, 4);
  add(1, 2);  // PCM
  add(1, 2);  // mono
  add(kRate, 4);
  add(kRate * 2, 4);
  add(2, 2);
  add(16, 2);
  wave += "data";
  add(kSamples * 2, 4);
  for (int i = 0; i < kSamples; ++i) {
    add(static_cast<std::uint16_t>(static_cast<std::int16_t>(ToneSample(i, kRate) * 32767)), 2);
  }
  std::uint32_t riffSize = static_cast<std::uint32_t>(wave.size() - 8);
  std::memcpy(&wave[4], &riffSize, 4);
  return wave;
}

struct BadFile {
  const char* name;
  // The file's bytes from a movie of the movie maker's (or none) ...
  const char* movieOptions;
  // ... cut to this many bytes, or to a fraction of its size.
  std::size_t cutTo;
  double cutFraction;
  std::string (*content)();
};

class BadFileTest : public StreamTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, FailsToOpenAndLosesNothing) {
  const BadFile& bad = GetParam();
  std::string path = (Movies().path() / (std::string(bad.name) + ".dat")).string();
  if (bad.movieOptions != nullptr) {
    std::string movie = Slurp(Movie(bad.movieOptions));
    ASSERT_FALSE(movie.empty());
    std::size_t size =
        bad.cutTo != 0 ? bad.cutTo : static_cast<std::size_t>(movie.size() * bad.cutFraction);
    Spill(path, movie.substr(0, size));
  } else if (bad.content != nullptr) {
    Spill(path, bad.content());
  }
  HRESULT result = Open(path);
  EXPECT_LT(result, 0) << std::hex << result;

  // The stream is as before: no media stream gives a format, and the same
  // stream opens a good movie afterwards.
  ASSERT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &videoStream), S_OK);
  ASSERT_EQ(
      videoStream->QueryInterface(IID_IDirectDrawMediaStream, reinterpret_cast<void**>(&ddStream)),
      S_OK);
  DDSURFACEDESC format{};
  format.dwSize = sizeof(format);
  EXPECT_LT(ddStream->GetFormat(&format, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(stream->SetState(STREAMSTATE_RUN), E_UNEXPECTED);
  std::u16string good = Wide(Movie("--format avi --video mjpeg --audio pcm --size 160x120"));
  EXPECT_EQ(stream->OpenFile(good.c_str(), 0), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFile{"Missing", nullptr, 0, 0, nullptr},
        BadFile{"Empty", nullptr, 0, 0, [] { return std::string(); }},
        BadFile{"Text", nullptr, 0, 0,
                [] { return std::string("This is a list of things to do, not a movie.\n"); }},
        // Cut inside the first picture, which starts after a 10 kB header.
        BadFile{"AviCutInItsFirstPicture", "--format avi --video mjpeg --audio pcm --size 320x240",
                12000, 0, nullptr},
        BadFile{"MpegCutInItsFirstPicture",
                "--format mpeg --video mpeg1video --audio mp2 --size 320x240", 6000, 0, nullptr},
        // Its index comes last.
        BadFile{"Mp4CutInHalf", "--format mp4 --video h264 --audio aac --size 320x240", 0, 0.5,
                nullptr},
        BadFile{"SoundOnly", nullptr, 0, 0, SoundOnly}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, AMissingFileIsNotFound) {
  EXPECT_EQ(Open((Movies().path() / "absent.dat").string()), static_cast<HRESULT>(0x80070002));
}

TEST_F(StreamTest, AFolderIsNoMovie) { EXPECT_LT(Open(Movies().path().string()), 0); }

// The name says nothing: an MPEG program stream called .avi, and names in
// UTF-16 with letters beyond ASCII, one beyond the 16-bit plane.
TEST_F(StreamTest, OpensByContentWhateverTheName) {
  std::string movie = Slurp(Movie("--format mpeg --video mpeg1video --audio mp2 --size 160x120"));
  ASSERT_FALSE(movie.empty());
  for (const char* name :
       {"clip.avi", "orvanefi.dat", "Vorspann-\xC3\xA4\xC3\xB6\xC3\xBC-\xF0\x9F\x8E\xAC.dat"}) {
    std::string path = (Movies().path() / name).string();
    Spill(path, movie);
    ASSERT_EQ(Open(path), S_OK) << name;
    ASSERT_NO_FATAL_FAILURE(Bind());
    ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(FrameShown(), 0) << name;
    Drop(sample);
    Drop(ddStream);
    Drop(videoStream);
    Drop(stream);
    Drop(surface);
  }
}

// A movie without sound plays, silent.
TEST_F(StreamTest, AMovieWithoutSoundPlaysSilent) {
  ASSERT_NO_FATAL_FAILURE(OpenAndBind("--format avi --video mjpeg --audio none --size 160x120"));
  EXPECT_FALSE(winlayer::NullSoundOutput().open);
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(FrameShown(), frame);
  }
  EXPECT_EQ(Time(), 4 * kSecond / 25);
}

}  // namespace
