// Hostile movie files and files that are no movie at all, given to the
// built player: whatever a header claims and whatever the file is, the
// player ends by itself with exit code 0, in moments and in bounded memory,
// after the one box (or, where what is sound of it plays, none).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "movie.h"
#include "player_process.h"

namespace {

constexpr long kMemoryBoundKilobytes = 300 * 1024;
constexpr auto kFewSeconds = std::chrono::seconds(10);

// What the headers of a movie say, whatever its data holds: 64 x 48 RGB
// pictures and 8 kHz mono 16-bit sound.
struct Claims {
  std::int32_t width = 64;
  std::int32_t height = 48;
  std::uint32_t soundRate = 8000;
  std::uint16_t channels = 1;
};

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 5;
constexpr int kSoundBytesPerFrame = 8000 / 25 * 2;

std::string Le16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
std::string Le32(std::uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

std::string Chunk(const std::string& id, const std::string& body) {
  std::string chunk = id + Le32(static_cast<std::uint32_t>(body.size())) + body;
  return body.size() % 2 == 0 ? chunk : chunk + '\0';
}
std::string List(const std::string& kind, const std::string& body) {
  return Chunk("LIST", kind + body);
}

std::string WaveFormat(const Claims& claims) {
  const auto blockAlign = static_cast<std::uint16_t>(claims.channels * 2);
  return Le16(1) + Le16(claims.channels) + Le32(claims.soundRate) +
         Le32(claims.soundRate * blockAlign) + Le16(blockAlign) + Le16(16) + Le16(0);
}

// An AVI of uncompressed pictures and PCM sound, whose decoders take the
// headers' word for the picture size and the sound's format.
std::string Avi(const Claims& claims) {
  const std::string mainHeader = Le32(40000) + Le32(0) + Le32(0) + Le32(0) + Le32(kFrames) +
                                 Le32(0) + Le32(2) + Le32(0) + Le32(claims.width) +
                                 Le32(claims.height) + std::string(16, '\0');
  const std::string videoHeader = std::string("vids") + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                                  Le32(1) + Le32(25) + Le32(0) + Le32(kFrames) + Le32(0) +
                                  Le32(0xFFFFFFFF) + Le32(0) + std::string(8, '\0');
  const std::string bitmap = Le32(40) + Le32(claims.width) + Le32(claims.height) + Le16(1) +
                             Le16(24) + Le32(0) + Le32(0) + std::string(16, '\0');
  const auto blockAlign = static_cast<std::uint32_t>(claims.channels * 2);
  const std::string soundHeader = std::string("auds") + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                                  Le32(blockAlign) + Le32(claims.soundRate * blockAlign) + Le32(0) +
                                  Le32(kFrames * kSoundBytesPerFrame / 2) + Le32(0) +
                                  Le32(0xFFFFFFFF) + Le32(blockAlign) + std::string(8, '\0');
  const std::string headers = List(
      "hdrl", Chunk("avih", mainHeader) +
                  List("strl", Chunk("strh", videoHeader) + Chunk("strf", bitmap)) +
                  List("strl", Chunk("strh", soundHeader) + Chunk("strf", WaveFormat(claims))));
  std::string movie;
  for (int frame = 0; frame < kFrames; ++frame) {
    movie += Chunk("00db", std::string(kWidth * kHeight * 3, static_cast<char>(frame * 40)));
    movie += Chunk("01wb", std::string(kSoundBytesPerFrame, '\0'));
  }
  return Chunk("RIFF", "AVI " + headers + List("movi", movie));
}

// A WAV file: sound alone, described by the same header as the AVI's.
std::string Wav(const Claims& claims) {
  return Chunk("RIFF",
               "WAVE" + Chunk("fmt ", WaveFormat(claims)) + Chunk("data", std::string(8000, '\0')));
}

void Write(const std::string& bytes) {
  std::ofstream(MOVIE_FILE, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct HostileFile {
  const char* name;
  std::function<void()> make;
  // What is sound of it plays, without a box; else the one box comes up.
  bool plays = false;
};

// A file the fuzzer found, kept in hostile/.
void Copy(const char* name) {
  std::filesystem::copy_file(std::filesystem::path(HOSTILE_FILES) / name, MOVIE_FILE);
}

void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

Claims With(std::function<void(Claims&)> change) {
  Claims claims;
  change(claims);
  return claims;
}

class HostileFileTest : public PlaybackTest, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileFileTest, EndsWithExitCode0AfterItsBoxInMomentsAndBoundedMemory) {
  GetParam().make();

  const PlayerRun run = RunPlayer({{"WINLAYER_TRACE", "trace.txt"}}, kFewSeconds);

  ASSERT_EQ(run.exitCode, 0);
  EXPECT_LT(run.peakKilobytes, kMemoryBoundKilobytes);
  std::vector<std::string> boxes;
  for (const TracedLine& call : ReadTrace("trace.txt")) {
    if (call.name == "MessageBoxA") {
      boxes.push_back(call.arguments.substr(call.arguments.find(", ") + 2));
    }
  }
  const std::vector<std::string> oneBox = {"\"File format not supported.\", \"Error\", 0x0"};
  EXPECT_EQ(boxes, GetParam().plays ? std::vector<std::string>() : oneBox);
}

const HostileFile kHostileFiles[] = {
    {"AviSoundRate2e9", [] { Write(Avi(With([](Claims& c) { c.soundRate = 2000000000; }))); }},
    {"AviSoundRate2p7e8", [] { Write(Avi(With([](Claims& c) { c.soundRate = 270000000; }))); }},
    {"AviSoundRate0", [] { Write(Avi(With([](Claims& c) { c.soundRate = 0; }))); }},
    {"AviChannels0", [] { Write(Avi(With([](Claims& c) { c.channels = 0; }))); }},
    {"AviChannels255", [] { Write(Avi(With([](Claims& c) { c.channels = 255; }))); }},
    {"AviFrame0x0", [] { Write(Avi(With([](Claims& c) { c.width = c.height = 0; }))); }},
    {"AviFrame65535x65535",
     [] { Write(Avi(With([](Claims& c) { c.width = c.height = 65535; }))); }},
    {"WavSoundRate2e9", [] { Write(Wav(With([](Claims& c) { c.soundRate = 2000000000; }))); }},
    {"WavSoundRate2p7e8", [] { Write(Wav(With([](Claims& c) { c.soundRate = 270000000; }))); }},
    {"WavSoundRate0", [] { Write(Wav(With([](Claims& c) { c.soundRate = 0; }))); }},
    {"WavChannels0", [] { Write(Wav(With([](Claims& c) { c.channels = 0; }))); }},
    {"WavChannels255", [] { Write(Wav(With([](Claims& c) { c.channels = 255; }))); }},
    // A FIFO nobody writes to would block a reader's open for ever.
    {"Fifo", [] { ASSERT_EQ(mkfifo(MOVIE_FILE, 0644), 0); }},
    // A device that never ends.
    {"CharacterDevice", [] { std::filesystem::create_symlink("/dev/zero", MOVIE_FILE); }},
    {"SymlinkLoop", [] { std::filesystem::create_symlink(MOVIE_FILE, MOVIE_FILE); }},
    {"Directory", [] { std::filesystem::create_directory(MOVIE_FILE); }},
    // 32 x 32 pictures, then some of tens of megapixels: those are not
    // shown, and memory stays small.
    {"MpegPicturesGrowingPastTheBound", [] { Copy("mpeg4-pictures-growing-past-the-bound.avi"); },
     true},
    // A time base of 124 million seconds: the frames' times overflowed the
    // clock's arithmetic.
    {"AviTimeBaseOfYears", [] { Copy("avi-time-base-of-years.avi"); }, true},
    // A colour matrix tag of a number FFmpeg has no name for, passed on as
    // it is: read as an enumeration it was undefined behaviour.
    {"MpegColourTagBeyondItsValues", [] { Copy("mpeg-colour-tag-beyond-its-values.mpg"); }, true},
    // Headers FFmpeg sized a block of 1.8 GB by.
    {"AviClaimingGigabytes", [] { Copy("avi-claiming-gigabytes.avi"); }},
};

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(kHostileFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The AVI as made, with nothing absurd in its headers, plays to its end: the
// boxes above come from the values, not from the making.
TEST_F(PlaybackTest, TheHostileFilesAviAsMadePlaysWithoutABox) {
  Write(Avi(Claims{}));

  const PlayerRun run = RunPlayer({{"WINLAYER_TRACE", "trace.txt"}}, kFewSeconds);

  ASSERT_EQ(run.exitCode, 0);
  int blits = 0;
  for (const TracedLine& call : ReadTrace("trace.txt")) {
    EXPECT_NE(call.name, "MessageBoxA") << call.arguments;
    blits += call.name == "IDirectDrawSurface::Blt";
  }
  EXPECT_EQ(blits, kFrames);
}

}  // namespace
