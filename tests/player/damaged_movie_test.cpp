// Lightly damaged movies play as FFmpeg plays them: the built player shows
// most of the pictures FFmpeg decodes from the same file, shows no box and
// exits 0.
#include <cstdint>
#include <fstream>
#include <sstream>

#include "ffmpeg_reference.h"
#include "movie.h"
#include "player_process.h"

namespace {

constexpr double kShownShare = 0.8;

enum class Where { AfterTheFirstPicture, InTheFirstPicture };

struct DamageRow {
  const char* name;
  const char* options;
  Where where;
  int flips;
};

// Flips bits at places a fixed sequence picks within [from, to).
void FlipBits(std::string& bytes, std::int64_t from, std::int64_t to, int flips) {
  // The fixed seed makes each run damage the same places. It must not be zero, which the shifts
  // below would leave at zero.
  std::uint32_t state = 2463534242u;
  for (int i = 0; i < flips; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder keeps the place inside the range: with from 1000 and to 4000, a remainder of
    // 2999 gives 3999. An empty range would divide by zero.
    std::int64_t at =
        from + static_cast<std::int64_t>(state % static_cast<std::uint32_t>(to - from));
    // The top three bits of state choose the bit, 0 to 7. Two picks can land on the same bit and
    // undo each other, so flips is an upper limit on the bits changed.
    bytes[static_cast<std::size_t>(at)] ^= static_cast<char>(1 << (state >> 29));
  }
}

class DamagedMovieTest : public PlaybackTest, public ::testing::WithParamInterface<DamageRow> {
 protected:
  // Damages the movie file within its video's packets only: damage to the
  // container's own index is another matter.
  static void Damage(Where where, int flips) {
    std::vector<PacketPlace> packets = FfmpegVideoPackets(MOVIE_FILE);
    // With a single packet, the range after the first picture would be empty.
    ASSERT_GE(packets.size(), 2u);
    std::stringstream read;
    // The reader is closed by the end of this statement, before the same path is truncated for
    // writing below.
    read << std::ifstream(MOVIE_FILE, std::ios::binary).rdbuf();
    std::string bytes = read.str();
    const PacketPlace& first = packets.front();
    const PacketPlace& last = packets.back();
    if (where == Where::InTheFirstPicture) {
      // The packet's first quarter stays intact: for 4000 bytes at position 1000, flips fall from
      // 2000 to 4999.
      FlipBits(bytes, first.position + first.size / 4, first.position + first.size, flips);
    } else {
      FlipBits(bytes, first.position + first.size, last.position + last.size, flips);
    }
    // The temporary stream closes here, so FFmpeg and the player read the complete damaged file.
    std::ofstream(MOVIE_FILE, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_P(DamagedMovieTest, PlaysAsFfmpegDoesWithoutABox) {
  ASSERT_NO_FATAL_FAILURE(CopyMovie(GetParam().options));
  ASSERT_NO_FATAL_FAILURE(Damage(GetParam().where, GetParam().flips));
  // Counted after the damage, so pictures that FFmpeg itself loses are not expected of the player.
  int decoded = FfmpegPictureCount(MOVIE_FILE);
  ASSERT_GT(decoded, 0) << "FFmpeg decodes nothing of it";

  const PlayerRun run = RunPlayer({{"WINLAYER_TRACE", "trace.txt"}});

  EXPECT_EQ(run.exitCode, 0);
  int shown = 0;
  for (const TracedLine& call : ReadTrace("trace.txt")) {
    EXPECT_NE(call.name, "MessageBoxA") << call.arguments;
    shown += call.name == "IDirectDrawSurface::Blt";
  }
  // With 50 pictures decoded, at least 40 blits are needed.
  EXPECT_GE(shown, kShownShare * decoded) << "of " << decoded;
}

INSTANTIATE_TEST_SUITE_P(
    Movies, DamagedMovieTest,
    ::testing::Values(
        DamageRow{"AviMpeg4", "--format avi --video mpeg4 --audio pcm --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"Mp4H264", "--format mp4 --video h264 --audio aac --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"MpegMpeg1",
                  "--format mpeg --video mpeg1video --audio mp2 --size 320x240 --seconds 2",
                  Where::AfterTheFirstPicture, 12},
        DamageRow{"AviMjpegFirstPicture",
                  "--format avi --video mjpeg --audio pcm --size 320x240 --seconds 2",
                  Where::InTheFirstPicture, 8},
        DamageRow{"Mp4H264FirstPicture",
                  "--format mp4 --video h264 --audio aac --size 320x240 --seconds 2",
                  Where::InTheFirstPicture, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
