/*
 * Input beyond the bounds is refused before FFmpeg sees it; the rest passes through one library
 * context per converter, kept from call to call and replaced when the input's size or format
 * changes. A picture's matrix and range are set on that context before its rows are converted.
 * Sound is resampled into a buffer the converter owns, which the next call overwrites. Nothing
 * here locks, so a converter takes one caller at a time.
 */
#include "converters.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "bounds.h"
#include "ffmpeg.h"

namespace winlayer::media {

PictureConverter::~PictureConverter() { Ffmpeg().sws_freeContext(context_); }

bool PictureConverter::convert(const AVFrame* picture, Frame& frame) {
  if (!PictureFits(picture->width, picture->height)) {
    return false;
  }
  // BGRA has the unscaled fast paths from YUV; its A byte is the X of XRGB.
  context_ = Ffmpeg().sws_getCachedContext(
      context_, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
      picture->width, picture->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  // The call above returns the old context if size and format still match and frees it otherwise,
  // so its result must replace context_ even when null.
  if (context_ == nullptr || !describeColours(picture)) {
    return false;
  }
  if (!frame.fit(picture->width, picture->height)) {
    return false;
  }
  // BGRA is packed, so one plane is enough: a row 1920 wide takes 7680 bytes.
  std::uint8_t* planes[4] = {frame.pixels->data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame.width * 4, 0, 0, 0};
  return Ffmpeg().sws_scale(context_, picture->data, picture->linesize, 0, picture->height, planes,
                            strides) == picture->height;
}

namespace {

// FFmpeg passes on the number a file gives for a tag, beyond the values of
// its enumeration too: it is read as the number it is.
template <class Tag>
int TagNumber(const Tag& tag) {
  static_assert(sizeof(Tag) == sizeof(int));
  int number = 0;
  // Loading a number outside the enumeration's range as that enumeration is undefined in C++;
  // copying its bytes is not.
  std::memcpy(&number, &tag, sizeof(number));
  return number;
}

}  // namespace

// The matrix the picture is tagged with (BT.601 for an untagged one, as
// libswscale takes it by default), and its range: full when it says so or
// comes in a JPEG format, limited otherwise.
bool PictureConverter::describeColours(const AVFrame* picture) {
  int tag = TagNumber(picture->colorspace);
  // BT.709 (1) goes through as it is; RGB (0), unspecified (2) and anything above 10 take the
  // default.
  int space = tag > AVCOL_SPC_RGB && tag <= AVCOL_SPC_BT2020_CL && tag != AVCOL_SPC_UNSPECIFIED
                  ? tag
                  : SWS_CS_DEFAULT;
  auto format = static_cast<AVPixelFormat>(picture->format);
  bool full = TagNumber(picture->color_range) == AVCOL_RANGE_JPEG ||
              format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
              format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
              format == AV_PIX_FMT_YUVJ411P;
  const int* matrix = Ffmpeg().sws_getCoefficients(space);
  // Told once per context: a new context starts from libswscale's defaults.
  int* told = nullptr;
  int toldRange = 0;
  int* rgb = nullptr;
  int rgbRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (Ffmpeg().sws_getColorspaceDetails(context_, &told, &toldRange, &rgb, &rgbRange, &brightness,
                                        &contrast, &saturation) < 0) {
    return false;
  }
  // Tags can change while size and format, and so the context, stay the same; hence the comparison
  // for every picture.
  if (std::equal(matrix, matrix + 4, told) && toldRange == (full ? 1 : 0) && rgbRange == 1) {
    return true;
  }
  // Brightness 0 is neutral; contrast and saturation are 16.16 fixed point, where 1 << 16 is 1.0.
  return Ffmpeg().sws_setColorspaceDetails(context_, matrix, full ? 1 : 0,
                                           Ffmpeg().sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                           1 << 16, 1 << 16) >= 0;
}

SoundConverter::~SoundConverter() { Ffmpeg().swr_free(&context_); }

bool SoundConverter::configure(const AVFrame* sound) {
  if (!SoundFits(sound->sample_rate, sound->ch_layout.nb_channels)) {
    return false;
  }
  // After a failed setup or a reset the context is null, so the input values left from before
  // cannot match by accident.
  if (context_ != nullptr && sound->sample_rate == inputRate_ && sound->format == inputFormat_ &&
      sound->ch_layout.nb_channels == inputChannels_) {
    return true;
  }
  Ffmpeg().swr_free(&context_);
  // Zeroed because av_channel_layout_copy first releases what its target holds.
  AVChannelLayout input{};
  // Such sound gives a channel count without positions; two channels, for example, become stereo.
  if (sound->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    Ffmpeg().av_channel_layout_default(&input, sound->ch_layout.nb_channels);
  } else if (Ffmpeg().av_channel_layout_copy(&input, &sound->ch_layout) < 0) {
    return false;
  }
  AVChannelLayout output{};
  Ffmpeg().av_channel_layout_default(&output, channels_);
  int made = Ffmpeg().swr_alloc_set_opts2(&context_, &output, AV_SAMPLE_FMT_FLT, rate_, &input,
                                          static_cast<AVSampleFormat>(sound->format),
                                          sound->sample_rate, 0, nullptr);
  // The resampler has its own copies by now, so both go before the result is looked at, on success
  // and failure alike.
  Ffmpeg().av_channel_layout_uninit(&input);
  Ffmpeg().av_channel_layout_uninit(&output);
  if (made < 0 || Ffmpeg().swr_init(context_) < 0) {
    Ffmpeg().swr_free(&context_);
    return false;
  }
  inputRate_ = sound->sample_rate;
  inputFormat_ = sound->format;
  inputChannels_ = sound->ch_layout.nb_channels;
  return true;
}

int SoundConverter::convert(const AVFrame* sound) {
  if (!configure(sound)) {
    return 0;
  }
  // An upper bound in frames, counting what the resampler holds back: 1024 frames from 44100 to
  // 48000 Hz need about 1115, or 2230 floats in stereo.
  int room = Ffmpeg().swr_get_out_samples(context_, sound->nb_samples);
  if (room <= 0) {
    return 0;
  }
  // The buffer never shrinks, so its size says nothing of how much was made; the returned count
  // does.
  if (samples_.size() < static_cast<std::size_t>(room) * channels_) {
    samples_.resize(static_cast<std::size_t>(room) * channels_);
  }
  auto* out = reinterpret_cast<std::uint8_t*>(samples_.data());
  // Planar sound has a plane per channel, and extended_data reaches those past the eight that data
  // can hold.
  int made = Ffmpeg().swr_convert(context_, &out, room,
                                  const_cast<const std::uint8_t**>(sound->extended_data),
                                  sound->nb_samples);
  return made > 0 ? made : 0;
}

// swr_free also nulls the pointer, which makes the next convert build a fresh resampler.
void SoundConverter::reset() { Ffmpeg().swr_free(&context_); }

}  // namespace winlayer::media
