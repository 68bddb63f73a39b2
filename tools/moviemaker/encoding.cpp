/*
 * Drives FFmpeg's encoders and containers and turns their error codes into MovieError, with
 * kRefused for settings that cannot work and kFailed for trouble on the way. The calls have an
 * order: NewContainer, then the tracks, StartWriting, Track::encode for each frame and once with
 * null for each track, and FinishWriting. Each track pairs an encoder with a stream of the
 * container, and encode carries packets from one to the other. WriteAtomically can wrap the whole
 * run, so that a failed one leaves no half-written file under the final name.
 */
#include "encoding.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Quantiser of the codecs that take one: small files, flat cells intact.
constexpr int kQuantiser = 4;

const AVCodec* FindEncoder(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    throw MovieError(kRefused, "this FFmpeg has no " + name + " encoder");
  }
  return codec;
}

// A name missing from the table passes through unchanged, so FFmpeg's own encoder names work too.
std::string VideoEncoderName(const std::string& video) {
  const std::map<std::string, std::string> libraries = {
      {"h264", "libx264"}, {"theora", "libtheora"}, {"vp9", "libvpx-vp9"}};
  auto library = libraries.find(video);
  return library != libraries.end() ? library->second : video;
}

std::string AudioEncoderName(const std::string& audio) {
  const std::map<std::string, std::string> libraries = {
      {"pcm", "pcm_s16le"}, {"vorbis", "libvorbis"}, {"opus", "libopus"}};
  auto library = libraries.find(audio);
  return library != libraries.end() ? library->second : audio;
}

Track NewTrack(AVFormatContext* container, const AVCodec* codec, const std::string& what) {
  // Only a plain no (0) is refused. A negative answer means that the container cannot tell, and
  // the question is left to StartWriting.
  const int holds = avformat_query_codec(container->oformat, codec->id, FF_COMPLIANCE_NORMAL);
  if (holds == 0) {
    throw MovieError(kRefused, std::string("the ") + container->oformat->name +
                                   " container cannot hold " + what);
  }
  Track track;
  track.encoder.reset(Allocated(avcodec_alloc_context3(codec)));
  track.stream = Allocated(avformat_new_stream(container, nullptr));
  // Such containers store the codec's headers once, in their own. The encoder must know before it
  // is opened.
  if (container->oformat->flags & AVFMT_GLOBALHEADER) {
    track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return track;
}

void OpenTrack(Track& track, const std::string& what) {
  Check(avcodec_open2(track.encoder.get(), nullptr, nullptr), kRefused,
        "the " + what + " encoder refuses these parameters");
  // Copied after opening, since opening can fill in header data that the stream needs.
  Check(avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get()), kFailed,
        "the " + what + " stream cannot be described");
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
  return codec->pix_fmts[0];
}

// Patches are coded losslessly: what the decoder gives is what was drawn.
void SetQuality(const AVCodec* codec, AVCodecContext* encoder, bool lossless) {
  if (codec->id == AV_CODEC_ID_H264) {
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder->priv_data, lossless ? "qp" : "crf", lossless ? "0" : "23", 0);
    return;
  }
  if (codec->id == AV_CODEC_ID_VP9) {
    av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
    av_opt_set(encoder->priv_data, "cpu-used", "8", 0);
    av_opt_set(encoder->priv_data, lossless ? "lossless" : "crf", lossless ? "1" : "30", 0);
    encoder->bit_rate = 0;
    return;
  }
  // A fixed quantiser and no bit rate, which would only mislead the
  // container's buffer model.
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  // global_quality counts in lambda units, hence the factor.
  encoder->global_quality = FF_QP2LAMBDA * kQuantiser;
  encoder->bit_rate = 0;
}

// MP2 below 32 kHz (MPEG-2's half rates) takes at most 160 kbit/s.
int BitRatePerChannel(AVCodecID codec, int sampleRate) {
  // Two MP2 channels get 192 kbit/s at 48 kHz but 128 kbit/s at 24 kHz.
  return codec == AV_CODEC_ID_MP2 && sampleRate >= 32000 ? 96000 : 64000;
}

// Names the accepted rates in the error. An encoder that lists none is left to judge the rate when
// it is opened.
void CheckSampleRate(const AVCodec* codec, int rate) {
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

// Sends one frame and writes the packets that are ready, which may be none or several. A null
// frame ends the stream and drains what the encoder holds back, so it must be the track's last,
// before FinishWriting.
void Track::encode(AVFormatContext* container, const AVFrame* frame) {
  Check(avcodec_send_frame(encoder.get(), frame), kFailed, "encoding failed");
  for (;;) {
    const int result = avcodec_receive_packet(encoder.get(), packet.get());
    // EAGAIN means that it wants another frame first, EOF that it is drained. Emptying it each
    // time makes room for the next send.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return;
    }
    Check(result, kFailed, "encoding failed");
    // Without it a container may end the last frame where it begins.
    if (packet->duration == 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
      // One tick of the encoder's time base, which for video is one frame. Set before the
      // rescaling, which converts it along with the timestamps.
      packet->duration = 1;
    }
    // The container may have changed the stream's time base when writing its header. At 25 frames
    // a second, tick 3 becomes 120 in a stream of 1/1000 s.
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // The interleaving call holds packets back to sort them across streams. The plain one writes
    // them as they come, so the order of the encode calls decides the order in the file.
    Check(interleaved ? av_interleaved_write_frame(container, packet.get())
                      : av_write_frame(container, packet.get()),
          kFailed, "writing failed");
  }
}

Track AddVideoTrack(AVFormatContext* container, const VideoCoding& coding,
                    const PatchColours& patches) {
  const AVCodec* codec = FindVideoEncoder(coding.codec);
  Track track = NewTrack(container, codec, coding.codec + " video");
  AVCodecContext* encoder = track.encoder.get();
  encoder->width = coding.width;
  encoder->height = coding.height;
  encoder->time_base = av_inv_q(coding.rate);
  encoder->framerate = coding.rate;
  encoder->pix_fmt = PixelFormatFor(codec);
  encoder->colorspace = AVCOL_SPC_SMPTE170M;
  encoder->color_range =
      encoder->pix_fmt == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // A matrix name marks patches. The colour fields only label the stream: nothing here converts
  // frames, so they must already be in that matrix and range.
  const bool lossless = !patches.matrix.empty();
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
  SetQuality(codec, encoder, lossless);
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
  // Sound timestamps count samples.
  encoder->time_base = {1, coding.rate};
  // The first format the encoder lists. Sound must be supplied in it, and NewSoundFrame takes it
  // from here.
  encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder->ch_layout, coding.channels);
  encoder->bit_rate = BitRatePerChannel(codec->id, coding.rate) * coding.channels;
  OpenTrack(track, coding.codec);
  return track;
}

Owned<AVFrame> NewSoundFrame(const AVCodecContext* encoder, int count) {
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  frame->nb_samples = count;
  // The buffer is sized from format, layout and count, so all three are set before it is asked
  // for. Filling in samples and timestamp is left to the caller.
  Check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), kFailed,
        "no memory for a frame");
  Check(av_frame_get_buffer(frame.get(), 0), kFailed, "no memory for a frame");
  return frame;
}

Owned<AVFormatContext> NewContainer(const std::string& format) {
  AVFormatContext* allocated = nullptr;
  Check(avformat_alloc_output_context2(&allocated, nullptr, format.c_str(), nullptr), kRefused,
        "no " + format + " container");
  return Owned<AVFormatContext>(allocated);
}

// Comes after all tracks are added, since the header describes them. A soundLag of 0.9 s gives a
// max_delay of 1000000 microseconds; without a lag it is 0.7 s.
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

// The trailer needs the file still open, so it goes first. Closing writes out the last buffered
// bytes, and its result is checked because a full disk may show only then.
void FinishWriting(AVFormatContext* container, const std::string& shownName) {
  Check(av_write_trailer(container), kFailed, "writing failed");
  Check(avio_closep(&container->pb), kFailed, "writing " + shownName + " failed");
}

// The callback gets the temporary name and must have finished the file when it returns. That file
// lies beside the final one, so the rename stays within one file system, and an existing file
// keeps its content until then.
void WriteAtomically(const std::string& out, const std::function<void(const std::string&)>& write) {
  // Named after this process: runs writing the same file do not mix.
  const std::filesystem::path partial = out + ".part" + std::to_string(getpid());
  try {
    write(partial.string());
  } catch (...) {
    // Taking an error code keeps a failed removal from replacing the exception under way.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
  std::error_code error;
  std::filesystem::rename(partial, out, error);
  if (error) {
    std::filesystem::remove(partial, error);
    throw MovieError(kFailed, "cannot write " + out + ": " + error.message());
  }
}
