/*
 * Sets up FFmpeg encoders and a container, passes frames through them and puts the finished file
 * in place. The container comes first, then its tracks, since the header written by StartWriting
 * describes streams that must already exist. Track::encode then turns frames into packets, and
 * needs a null frame for each track before FinishWriting writes the trailer. WriteAtomically wraps
 * such a run, giving it a temporary name and renaming the result. Errors travel as MovieError with
 * an exit code; a WriteError gains the file's name only in WriteAtomically.
 */
#include "encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Quantisers of the codecs that take one, for each quality: at normal,
// small files with flat cells intact; each step halves or doubles it.
int Quantiser(Quality quality) {
  switch (quality) {
    case Quality::kLow:
      return 8;
    case Quality::kHigh:
      return 2;
    case Quality::kNormal:
      break;
  }
  return 4;
}

// The constant quality of the encoders that take a rate factor instead,
// six apart, which again halves or doubles the bits.
std::string RateFactor(Quality quality, int normal) {
  // A lower factor means better quality, so high subtracts: from a normal of 23, low gives 29 and
  // high 17.
  const int step = quality == Quality::kLow ? 6 : quality == Quality::kHigh ? -6 : 0;
  return std::to_string(normal + step);
}

const AVCodec* FindEncoder(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    throw MovieError(kRefused, "this FFmpeg has no " + name + " encoder");
  }
  return codec;
}

std::string VideoEncoderName(const std::string& video) {
  const std::map<std::string, std::string> libraries = {
      {"h264", "libx264"}, {"theora", "libtheora"}, {"vp9", "libvpx-vp9"}};
  auto library = libraries.find(video);
  // A name outside the map is taken as FFmpeg's own, so "mp2" passes unchanged.
  return library != libraries.end() ? library->second : video;
}

std::string AudioEncoderName(const std::string& audio) {
  const std::map<std::string, std::string> libraries = {
      {"pcm", "pcm_s16le"}, {"vorbis", "libvorbis"}, {"opus", "libopus"}};
  auto library = libraries.find(audio);
  return library != libraries.end() ? library->second : audio;
}

Track NewTrack(AVFormatContext* container, const AVCodec* codec, const std::string& what) {
  const int holds = avformat_query_codec(container->oformat, codec->id, FF_COMPLIANCE_NORMAL);
  // Only a plain 0 refuses. A negative answer means the container cannot tell, and then writing
  // the header decides.
  if (holds == 0) {
    throw MovieError(kRefused, std::string("the ") + container->oformat->name +
                                   " container cannot hold " + what);
  }
  Track track;
  track.encoder.reset(Allocated(avcodec_alloc_context3(codec)));
  // The container owns the stream; the track only points to it, so the container must outlive the
  // track's use.
  track.stream = Allocated(avformat_new_stream(container, nullptr));
  // Such containers keep the codec's setup data in their header instead of in the packets. The
  // flag has to be set before the encoder is opened.
  if (container->oformat->flags & AVFMT_GLOBALHEADER) {
    track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return track;
}

void OpenTrack(Track& track, const std::string& what) {
  Check(avcodec_open2(track.encoder.get(), nullptr, nullptr), kRefused,
        "the " + what + " encoder refuses these parameters");
  // Copied after opening, because the encoder fills in its setup data only then.
  Check(avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get()), kFailed,
        "the " + what + " stream cannot be described");
  // Only a wish: writing the header may choose another time base, which is why encode() reads the
  // stream's value afresh for each packet.
  track.stream->time_base = track.encoder->time_base;
}

// 4:2:0, in full range for JPEG as it expects.
AVPixelFormat PixelFormatFor(const AVCodec* codec) {
  const AVPixelFormat wanted =
      codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  if (!codec->pix_fmts) {
    return wanted;
  }
  for (const AVPixelFormat* format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) {
      return wanted;
    }
  }
  // Without the wanted format the encoder's first one is used, so callers must draw in
  // encoder->pix_fmt rather than assume 4:2:0.
  return codec->pix_fmts[0];
}

// Patches are coded losslessly: what the decoder gives is what was drawn.
void SetQuality(const AVCodec* codec, AVCodecContext* encoder, Quality quality, bool lossless) {
  if (codec->id == AV_CODEC_ID_H264) {
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    // With x264, qp 0 is lossless for 8-bit pictures, while crf varies the quantiser around a
    // level of quality.
    av_opt_set(encoder->priv_data, lossless ? "qp" : "crf",
               lossless ? "0" : RateFactor(quality, 23).c_str(), 0);
    return;
  }
  if (codec->id == AV_CODEC_ID_VP9) {
    av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
    av_opt_set(encoder->priv_data, "cpu-used", "8", 0);
    av_opt_set(encoder->priv_data, lossless ? "lossless" : "crf",
               lossless ? "1" : RateFactor(quality, 30).c_str(), 0);
    // For libvpx a zero bit rate makes crf a constant quality; with a rate set it would only be a
    // bound.
    encoder->bit_rate = 0;
    return;
  }
  // A fixed quantiser and no bit rate, which would only mislead the
  // container's buffer model.
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  // FFmpeg takes the quality in lambda units, 118 to one quantiser step, so normal's 4 becomes
  // 472.
  encoder->global_quality = FF_QP2LAMBDA * Quantiser(quality);
  encoder->bit_rate = 0;
}

// MP2 below 32 kHz (MPEG-2's half rates) takes at most 160 kbit/s, so
// there each quality has 64 kbit/s a channel.
int BitRatePerChannel(AVCodecID codec, int sampleRate, Quality quality) {
  if (codec != AV_CODEC_ID_MP2 || sampleRate < 32000) {
    return 64000;
  }
  return quality == Quality::kLow ? 64000 : quality == Quality::kHigh ? 128000 : 96000;
}

// Encoders that run on threads of their own without coding a picture in
// parts get them.
void SetThreads(const AVCodec* codec, AVCodecContext* encoder) {
  if (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS)) {
    // 0 lets FFmpeg choose the number of threads; asking for frame threads alone keeps slices out.
    encoder->thread_count = 0;
    encoder->thread_type = FF_THREAD_FRAME;
  }
}

std::string SystemError(int error) { return std::strerror(error); }

// Renames `from` to `to` unless something is there already.
int RenameNotReplacing(const char* from, const char* to) {
  // The kernel tests and renames in one step, so a file that another process creates meanwhile is
  // not overwritten, as it could be with a separate look beforehand.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  // A file system that cannot: a link fails as well if `to` is there.
  if (link(from, to) != 0) {
    return -1;
  }
  return unlink(from);
}

void CheckSampleRate(const AVCodec* codec, int rate) {
  // No list means the encoder names no limits, so opening it is left to judge the rate. A list
  // ends with 0.
  if (!codec->supported_samplerates) {
    return;
  }
  std::string rates;
  for (const int* supported = codec->supported_samplerates; *supported; ++supported) {
    if (*supported == rate) {
      return;
    }
    rates += (rates.empty() ? "" : ", ") + std::to_string(*supported);
  }
  throw MovieError(kRefused, std::string("the ") + codec->name + " encoder takes no " +
                                 std::to_string(rate) + " Hz (it takes " + rates + ")");
}

}  // namespace

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

void Check(int result, int exitCode, const std::string& what) {
  if (result < 0) {
    throw MovieError(exitCode, what + ": " + ErrorText(result));
  }
}

void Track::encode(AVFormatContext* container, const AVFrame* frame) {
  // The loop below empties the encoder each time, so it has room for the next frame. One frame may
  // give no packet or several.
  Check(avcodec_send_frame(encoder.get(), frame), kFailed, "encoding failed");
  for (;;) {
    const int result = avcodec_receive_packet(encoder.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return;
    }
    Check(result, kFailed, "encoding failed");
    // Without it a container may end the last frame where it begins.
    if (packet->duration == 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
      // One tick of the encoder's time base is one frame here, so this must come before the
      // rescaling: at 25 frames a second, 1 becomes 3600 in a stream that counts 1/90000 seconds.
      packet->duration = 1;
    }
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // Declared inside the loop so that the lock covers a single write and is free again while the
    // encoder works.
    std::unique_lock<std::mutex> held;
    if (writing) {
      held = std::unique_lock<std::mutex>(*writing);
    }
    // The interleaved call holds packets back to order them by time across the tracks; the other
    // writes at once, in the order of the calls.
    const int written = interleaved ? av_interleaved_write_frame(container, packet.get())
                                    : av_write_frame(container, packet.get());
    if (written < 0) {
      throw WriteError(ErrorText(written));
    }
  }
}

Track AddVideoTrack(AVFormatContext* container, const VideoCoding& coding,
                    const PatchColours& patches) {
  const AVCodec* codec = FindVideoEncoder(coding.codec);
  Track track = NewTrack(container, codec, coding.codec + " video");
  AVCodecContext* encoder = track.encoder.get();
  encoder->width = coding.width;
  encoder->height = coding.height;
  // The inverse of the rate, so a frame's pts is simply its number: at 25/1 a tick is 1/25 second.
  encoder->time_base = av_inv_q(coding.rate);
  encoder->framerate = coding.rate;
  encoder->pix_fmt = PixelFormatFor(codec);
  encoder->colorspace = AVCOL_SPC_SMPTE170M;
  encoder->color_range =
      encoder->pix_fmt == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  const bool lossless = !patches.matrix.empty();
  // A matrix name is what marks patches. Its tags replace the defaults above, and a name other
  // than "bt709" counts as BT.601.
  if (lossless) {
    const bool bt709 = patches.matrix == "bt709";
    encoder->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    encoder->color_trc = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    encoder->color_range = patches.range == "full" ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  // A key frame every second and no reordering: frames come out of the
  // decoder in the order they went in.
  encoder->gop_size = std::max(1, static_cast<int>(av_q2d(coding.rate) + 0.5));
  encoder->max_b_frames = 0;
  SetQuality(codec, encoder, coding.quality, lossless);
  if (coding.threaded) {
    SetThreads(codec, encoder);
  }
  OpenTrack(track, coding.codec);
  return track;
}

const AVCodec* FindVideoEncoder(const std::string& video) {
  return FindEncoder(VideoEncoderName(video));
}

const AVCodec* FindAudioEncoder(const std::string& audio) {
  return FindEncoder(AudioEncoderName(audio));
}

Track AddAudioTrack(AVFormatContext* container, const AudioCoding& coding) {
  const AVCodec* codec = FindAudioEncoder(coding.codec);
  CheckSampleRate(codec, coding.rate);
  Track track = NewTrack(container, codec, coding.codec + " sound");
  AVCodecContext* encoder = track.encoder.get();
  encoder->sample_rate = coding.rate;
  encoder->time_base = {1, coding.rate};
  // The encoder's first format, often planar or floating point, so sound has to be converted to it
  // before it is encoded.
  encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder->ch_layout, coding.channels);
  // Stereo MP2 at 44100 Hz and normal quality gets 2 x 96000 = 192000 bit/s; at 22050 Hz it gets
  // 128000, within the limit of the half rates.
  encoder->bit_rate = BitRatePerChannel(codec->id, coding.rate, coding.quality) * coding.channels;
  OpenTrack(track, coding.codec);
  return track;
}

Owned<AVFrame> NewSoundFrame(const AVCodecContext* encoder, int count) {
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  frame->nb_samples = count;
  Check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), kFailed,
        "no memory for a frame");
  // The buffer's size follows from the format, count and layout, so all three must be set first.
  // Its samples are not cleared.
  Check(av_frame_get_buffer(frame.get(), 0), kFailed, "no memory for a frame");
  return frame;
}

Owned<AVFormatContext> NewContainer(const std::string& format) {
  AVFormatContext* allocated = nullptr;
  Check(avformat_alloc_output_context2(&allocated, nullptr, format.c_str(), nullptr), kRefused,
        "no " + format + " container");
  return Owned<AVFormatContext>(allocated);
}

void StartWriting(AVFormatContext* container, const std::string& path, const std::string& shownName,
                  double soundLag) {
  // The "file:" protocol: any name is a file name.
  Check(avio_open(&container->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE), kFailed,
        "cannot write " + shownName);
  // MPEG program streams lay the sound as far behind as this delay lets
  // them, less a tenth of a second.
  container->max_delay = soundLag > 0 ? static_cast<int>((soundLag + 0.1) * 1e6) : 700000;
  Check(avformat_write_header(container, nullptr), kRefused,
        std::string("the ") + container->oformat->name + " container refuses these streams");
}

void FinishWriting(AVFormatContext* container, const std::string& shownName) {
  Check(av_write_trailer(container), kFailed, "cannot write " + shownName);
  // Closing writes out what is still buffered, so a full disk may show only here. It also clears
  // pb, which keeps the container's deleter from closing the file again.
  Check(avio_closep(&container->pb), kFailed, "cannot write " + shownName);
}

void CheckOutput(const std::string& out) {
  int error = 0;
  struct stat facts = {};
  // The name must not be empty, as back() needs a character. A trailing slash can only mean a
  // folder, whether or not it exists.
  if (out.back() == '/') {
    error = EISDIR;
  } else if (stat(out.c_str(), &facts) != 0) {
    // Not there is what it should be; the rest shows in opening it beside.
    error = errno == ENOENT ? 0 : errno;
  } else if (S_ISDIR(facts.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(facts.st_mode)) {
    throw MovieError(kFailed, "cannot write " + out +
                                  ": not a regular file (a device, a pipe or a socket is "
                                  "never replaced)");
  }
  if (error != 0) {
    throw MovieError(kFailed, "cannot write " + out + ": " + SystemError(error));
  }
}

void WriteAtomically(const std::string& out, bool replace,
                     const std::function<void(const std::string&)>& write) {
  // Checked before any encoding, so that a hopeless name fails at once and not after the whole
  // movie is made.
  CheckOutput(out);
  // Named after this process: runs writing the same file do not mix.
  const std::string partial = out + ".part" + std::to_string(getpid());
  try {
    write(partial);
    // The partial file lies in the same folder, hence normally on the same file system, where a
    // rename swaps the files in one step: readers see the old movie or the whole new one.
    const int renamed = replace ? std::rename(partial.c_str(), out.c_str())
                                : RenameNotReplacing(partial.c_str(), out.c_str());
    if (renamed != 0) {
      throw MovieError(kFailed, "cannot write " + out + ": " + SystemError(errno));
    }
  } catch (const WriteError& error) {
    // This clause has to stand before the general one, which would pass the error on without the
    // file's name. A failed removal is ignored so that the first error is the one reported.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw MovieError(kFailed, "cannot write " + out + ": " + error.reason());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}
