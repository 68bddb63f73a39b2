/*
 * Opens a movie once and decodes one of its streams at a time, into 32-bit RGB pictures or mono
 * float samples. The constructor picks the best video and audio streams; each decoding method then
 * opens a fresh decoder and lets DecodeStream run through the container, converting every frame in
 * a callback. All of them share the container and its read position, so decodings may follow one
 * another but not overlap. The methods for a stream index the container's table directly and need
 * that stream to exist.
 */
#include "movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

struct CodecFreer {
  void operator()(AVCodecContext* p) { avcodec_free_context(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) { av_frame_free(&p); }
};
struct PacketFreer {
  void operator()(AVPacket* p) { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

// Returns null if FFmpeg has no decoder for the codec, or the decoder refuses the stream's
// parameters or does not open; the unique_ptr then frees the context.
CodecContext OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    return nullptr;
  }
  CodecContext decoder(avcodec_alloc_context3(codec));
  if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  decoder->pkt_timebase = stream->time_base;
  return decoder;
}

// Feeds the stream's packets (then the end) to the decoder and hands on each
// frame; false on an error.
bool DecodeStream(AVFormatContext* container, int index, AVCodecContext* decoder,
                  const std::function<void(const AVFrame*)>& onFrame) {
  // An earlier decoding leaves the container at its end; without this step the next one would find
  // no packets.
  av_seek_frame(container, -1, 0, AVSEEK_FLAG_BACKWARD);
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  // One packet can yield no frame, one or several. EAGAIN asks for more input and EOF says that
  // all is out, so both end the round well. Emptying the decoder after each packet also keeps the
  // next send from being turned away, which would count as an error.
  auto drain = [&]() {
    for (;;) {
      const int result = avcodec_receive_frame(decoder, frame.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        return true;
      }
      if (result < 0) {
        return false;
      }
      onFrame(frame.get());
    }
  };
  while (av_read_frame(container, packet.get()) >= 0) {
    const bool ours = packet->stream_index == index;
    const bool sent = !ours || avcodec_send_packet(decoder, packet.get()) >= 0;
    // The packet's data must be released before the next read fills it, and on the way out after a
    // failed send too.
    av_packet_unref(packet.get());
    if (!sent || (ours && !drain())) {
      return false;
    }
  }
  // The null packet marks the end and makes the decoder give up the frames it holds back for
  // reordering; without it the last ones could be lost.
  return avcodec_send_packet(decoder, nullptr) >= 0 && drain();
}

}  // namespace

MovieReader::MovieReader(const std::string& path) {
  // Errors only: the converters' notes on JPEG's full range are no news.
  av_log_set_level(AV_LOG_ERROR);
  // A failed open leaves container_ null, which the destructor's closing call accepts, and both
  // stream indexes at -1.
  if (avformat_open_input(&container_, path.c_str(), nullptr, nullptr) < 0) {
    error_ = "cannot open " + path;
    return;
  }
  if (avformat_find_stream_info(container_, nullptr) < 0) {
    error_ = "no stream information in " + path;
    return;
  }
  videoIndex_ = av_find_best_stream(container_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audioIndex_ = av_find_best_stream(container_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

MovieReader::~MovieReader() { avformat_close_input(&container_); }

std::string MovieReader::formatName() const { return container_->iformat->name; }

double MovieReader::durationSeconds() const {
  return static_cast<double>(container_->duration) / AV_TIME_BASE;
}

StreamFacts MovieReader::video() const {
  const AVStream* stream = container_->streams[videoIndex_];
  StreamFacts facts;
  facts.codec = stream->codecpar->codec_id;
  facts.width = stream->codecpar->width;
  facts.height = stream->codecpar->height;
  facts.frameRate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
  facts.start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  return facts;
}

StreamFacts MovieReader::audio() const {
  const AVStream* stream = container_->streams[audioIndex_];
  StreamFacts facts;
  facts.codec = stream->codecpar->codec_id;
  facts.sampleRate = stream->codecpar->sample_rate;
  facts.channels = stream->codecpar->ch_layout.nb_channels;
  return facts;
}

int MovieReader::decodeVideo(const std::function<void(const DecodedFrame&)>& onFrame) {
  const AVStream* stream = container_->streams[videoIndex_];
  CodecContext decoder = OpenDecoder(stream);
  if (!decoder) {
    return -1;
  }
  // Times are handed on relative to this. With a start of 45000 in units of 1/90000 s, a timestamp
  // of 48600 becomes 3600, which is frame 1 at 25 frames per second.
  const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  SwsContext* scaler = nullptr;
  int count = 0;
  DecodedFrame picture;
  const bool decoded = DecodeStream(container_, videoIndex_, decoder.get(), [&](const AVFrame* f) {
    // Keeps the converter while size and pixel format stay the same and replaces it when they
    // change. The picture's size is not altered.
    scaler =
        sws_getCachedContext(scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                             f->height, AV_PIX_FMT_0RGB32, SWS_POINT, nullptr, nullptr, nullptr);
    picture.width = f->width;
    picture.height = f->height;
    picture.pixels.resize(static_cast<std::size_t>(f->width) * f->height);
    std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(picture.pixels.data())};
    const int pitches[] = {f->width * 4};
    sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, pitches);
    picture.timed = f->best_effort_timestamp != AV_NOPTS_VALUE;
    picture.time = picture.timed ? f->best_effort_timestamp - start : 0;
    picture.timeBase = stream->time_base;
    onFrame(picture);
    ++count;
  });
  sws_freeContext(scaler);
  return decoded ? count : -1;
}

std::vector<float> MovieReader::decodeAudio() {
  const AVStream* stream = container_->streams[audioIndex_];
  CodecContext decoder = OpenDecoder(stream);
  std::vector<float> mono;
  if (!decoder) {
    return mono;
  }
  // Only the sample format and the channels change, not the rate, so a frame never gives more
  // samples than it holds and the room made for it below is enough.
  SwrContext* converter = nullptr;
  AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
  swr_alloc_set_opts2(&converter, &monoLayout, AV_SAMPLE_FMT_FLT, decoder->sample_rate,
                      &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
  swr_init(converter);
  DecodeStream(container_, audioIndex_, decoder.get(), [&](const AVFrame* f) {
    const std::size_t had = mono.size();
    mono.resize(had + f->nb_samples);
    std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(mono.data() + had)};
    const int got = swr_convert(converter, out, f->nb_samples,
                                const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    // Cuts the room back to what was really converted; an error, being negative, adds nothing.
    mono.resize(had + std::max(got, 0));
  });
  swr_free(&converter);
  return mono;
}
