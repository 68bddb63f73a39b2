// Colours as the movie is tagged: patches of known colours, coded
// losslessly in either matrix and range, each within a few levels of
// FFmpeg's own conversion of the same picture to BGRA.
#include <algorithm>
#include <cstdlib>

#include "ffmpeg_reference.h"
#include "stream_fixture.h"

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 64;
// Off FFmpeg's conversion, and FFmpeg's off the colour drawn.
constexpr int kLevels = 3;
constexpr int kDrawnLevels = 6;

// The name becomes the test's suffix, so it must be unique in the list and hold only characters
// googletest accepts; the options are spliced in front of the size when the movie is made.
struct ColourRow {
  const char* name;
  const char* options;
};

class ColourFidelityTest : public StreamTest, public ::testing::WithParamInterface<ColourRow> {};

// The shift picks a byte counted from the bottom: 0, 8 and 16 give blue, green and red, the order
// of FFmpeg's BGRA bytes. With 0x123456 and shift 8 the result is 0x34, or 52.
int Channel(std::uint32_t color, int shift) { return static_cast<int>(color >> shift & 0xFF); }

// The movie goes through both decoders, and the surface after one Update is held against FFmpeg's
// first picture at one point per patch. The fatal assertions end the test before a missing movie,
// picture or sample is used.
TEST_P(ColourFidelityTest, PatchesLookAsFfmpegConvertsThem) {
  std::string movie = Movie(std::string(GetParam().options) + " --size " + std::to_string(kWidth) +
                            "x" + std::to_string(kHeight) + " --frames 3 --audio none");
  ASSERT_FALSE(movie.empty());
  std::vector<std::uint8_t> reference = FfmpegFirstPicture(movie);
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
  ASSERT_EQ(Open(movie, false), S_OK);
  ASSERT_NO_FATAL_FAILURE(Bind());
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);

  winlayer::ddraw::SurfaceView view = View(surface);
  for (int patch = 0; patch < kPatchColumns * kPatchRows; ++patch) {
    // Odd multiples of half a patch give its centre, away from the edges where neighbouring
    // colours blend. Were there 4 columns, patch 1 would lie at (1 * 2 + 1) * 128 / 4 / 2 = 48,
    // the middle of columns 32 to 63.
    int x = (patch % kPatchColumns * 2 + 1) * kWidth / kPatchColumns / 2;
    int y = (patch / kPatchColumns * 2 + 1) * kHeight / kPatchRows / 2;
    ASSERT_EQ(PatchAt(x, y, kWidth, kHeight), patch);
    std::uint32_t shown = PixelAt(view, rect.left + x, rect.top + y);
    const std::uint8_t* bgra = &reference[static_cast<std::size_t>(y * kWidth + x) * 4];
    // Alpha, the fourth byte, is not compared.
    for (int channel = 0; channel < 3; ++channel) {
      int ffmpeg = bgra[channel];
      EXPECT_LE(std::abs(Channel(shown, 8 * channel) - ffmpeg), kLevels)
          << "patch " << patch << " channel " << channel;
      // Holds the reference itself to the drawn colour: had FFmpeg misread the matrix or range,
      // agreeing with it would prove nothing.
      EXPECT_LE(std::abs(Channel(kPatchColors[patch], 8 * channel) - ffmpeg), kDrawnLevels)
          << "FFmpeg's patch " << patch << " channel " << channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, ColourFidelityTest,
    ::testing::Values(
        ColourRow{"H264Bt601Limited", "--format mp4 --video h264 --colours bt601/limited"},
        ColourRow{"H264Bt601Full", "--format mp4 --video h264 --colours bt601/full"},
        ColourRow{"H264Bt709Limited", "--format mp4 --video h264 --colours bt709/limited"},
        ColourRow{"H264Bt709Full", "--format mp4 --video h264 --colours bt709/full"},
        ColourRow{"Vp9Bt601Limited", "--format webm --video vp9 --colours bt601/limited"},
        ColourRow{"Vp9Bt601Full", "--format webm --video vp9 --colours bt601/full"},
        ColourRow{"Vp9Bt709Limited", "--format webm --video vp9 --colours bt709/limited"},
        ColourRow{"Vp9Bt709Full", "--format webm --video vp9 --colours bt709/full"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct SizeRow {
  const char* name;
  int width;
  int height;
};

class OddSizeTest : public StreamTest, public ::testing::WithParamInterface<SizeRow> {};

// Sides that do not halve evenly leave a chroma sample over: at colour
// edges the converter's filter shows, and it is FFmpeg's default one.
TEST_P(OddSizeTest, PicturesAreConvertedAsFfmpegConvertsThem) {
  const SizeRow& row = GetParam();
  std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  std::string movie = (Movies().path() / ("odd-" + size + ".mkv")).string();
  // FFV1 is lossless, so both decoders start from the same planes and a difference points to the
  // conversion. In yuv420p a width of 321 has 161 chroma samples, the last covering a single
  // column.
  ToolRun made = RunFfmpeg({"-f", "lavfi", "-i", "testsrc=s=" + size + ":r=25:d=0.2,format=yuv420p",
                            "-c:v", "ffv1", movie});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<std::uint8_t> reference = FfmpegFirstPicture(movie);
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(row.width * row.height * 4));
  ASSERT_EQ(Open(movie, false), S_OK);
  ASSERT_NO_FATAL_FAILURE(Bind());
  ASSERT_EQ(stream->SetState(STREAMSTATE_RUN), S_OK);
  ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), S_OK);

  winlayer::ddraw::SurfaceView view = View(surface);
  int differing = 0;
  int largest = 0;
  for (int y = 0; y < row.height; ++y) {
    for (int x = 0; x < row.width; ++x) {
      std::uint32_t shown = PixelAt(view, rect.left + x, rect.top + y);
      const std::uint8_t* bgra = &reference[static_cast<std::size_t>(y * row.width + x) * 4];
      // The worst of the three channels, so a pixel counts once however many of them differ.
      int off = 0;
      for (int channel = 0; channel < 3; ++channel) {
        off = std::max(off, std::abs(Channel(shown, 8 * channel) - bgra[channel]));
      }
      differing += off > 0 ? 1 : 0;
      largest = std::max(largest, off);
    }
  }
  // No tolerance here, unlike the patches: one pixel off by one level fails. The largest
  // difference only informs the message.
  EXPECT_EQ(differing, 0) << "pixels off FFmpeg's conversion, by up to " << largest << " levels";
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddSizeTest,
                         ::testing::Values(SizeRow{"OddSides", 321, 241},
                                           SizeRow{"TwoByTwo", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
