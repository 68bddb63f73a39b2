/*
 * Turns a source movie into an intro file. MakeIntro opens the source, has Plan settle size, turn
 * and rates, and runs Convert on a path that WriteAtomically supplies. Convert reads packets in
 * one loop, Decode pushes them through their stream's decoder, and the frames go to a PictureTrack
 * or SoundTrack that encode into one container. The tracks must exist before StartWriting;
 * afterwards the decoders are emptied, the tracks finished and the trailer written, in that order.
 */
#include "intro_maker.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <signal.h>

#include "intro_tracks.h"
#include "movie_source.h"
#include "progress.h"

namespace {

// MPEG-1's own sound rates, which every decoder of it takes; its half
// rates (MPEG-2's) not.
constexpr int kLowestFullRate = 32000;

// Set by the handler and looked at by Convert before each packet, so a stop becomes an ordinary
// exception that unwinds through the owners.
volatile std::sig_atomic_t stopSignal = 0;

void Stop(int signal) { stopSignal = signal; }

// The frame rates of MPEG-1 and MPEG-2 video. Their encoders list more,
// which they take only when told to break the standards.
constexpr AVRational kMpegFrameRates[] = {{24000, 1001}, {24, 1}, {25, 1},
                                          {30000, 1001}, {30, 1}, {50, 1},
                                          {60000, 1001}, {60, 1}, {0, 0}};

// The rate nearest the movie's of those the encoder takes, if it names them.
AVRational IntroFrameRate(const std::string& video, AVRational movie) {
  const AVCodec* codec = FindVideoEncoder(video);
  const bool mpeg = codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO;
  // A null list means the encoder names no rates, and the movie's own is kept. The 0/0 entry at
  // the end stops the search. For MPEG, a 15 fps movie gets 24000/1001.
  const AVRational* rates = mpeg ? kMpegFrameRates : codec->supported_framerates;
  return rates ? rates[av_find_nearest_q_idx(movie, rates)] : movie;
}

// The movie's rate when the encoder takes it among MPEG-1's full rates,
// else the next of these above it, else the highest.
int IntroSampleRate(const std::string& audio, int movie) {
  const AVCodec* codec = FindAudioEncoder(audio);
  if (!codec->supported_samplerates) {
    return movie;
  }
  std::optional<int> above;
  int highest = 0;
  for (const int* rate = codec->supported_samplerates; *rate; ++rate) {
    highest = std::max(highest, *rate);
    // The floor of 32000 comes first, and the list may be in any order. With 44100, 48000 and
    // 32000 on offer, a movie at 22050 gets 32000, one at 44100 keeps it, and one at 96000 finds
    // nothing above and falls to 48000.
    if (*rate >= std::max(movie, kLowestFullRate) && (!above || *rate < *above)) {
      above = *rate;
    }
  }
  return above.value_or(highest);
}

// Passes a packet (nullptr: the end) to a decoder and each frame it gives to
// `take`. A packet the decoder refuses is passed over, as players do.
template <typename Take>
void Decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, Take take) {
  // The end marker goes on to the loop even if sending it fails. Emptying the decoder after each
  // packet leaves it ready to accept the next.
  if (avcodec_send_packet(decoder, packet) < 0 && packet) {
    return;
  }
  while (avcodec_receive_frame(decoder, frame) >= 0) {
    take(frame);
    av_frame_unref(frame);
  }
}

IntroPlan Plan(const Options& options, MovieSource& source) {
  const AVStream* picture = source.stream(source.videoIndex());
  IntroPlan plan;
  plan.quarterTurns = source.quarterTurns();
  const AVRational pixelShape =
      av_guess_sample_aspect_ratio(source.container(), const_cast<AVStream*>(picture), nullptr);
  // Turned a quarter, the picture's sides and its pixels' swap.
  if (plan.quarterTurns % 2 == 1) {
    // The pixel shape is inverted along with the sides: stored 1440x1080 with 4:3 pixels is fitted
    // as 1080x1440 with 3:4 pixels.
    plan.fit = FitPicture(picture->codecpar->height, picture->codecpar->width,
                          {pixelShape.den, pixelShape.num}, options);
  } else {
    plan.fit = FitPicture(picture->codecpar->width, picture->codecpar->height, pixelShape, options);
  }
  if (plan.fit.width <= 0 || plan.fit.height <= 0) {
    throw MovieError(kFailed, "the video of " + options.from + " has no size");
  }
  plan.video = {
      options.video, plan.fit.frameWidth, plan.fit.frameHeight,
      options.rateGiven ? options.rate : IntroFrameRate(options.video, source.frameRate())};
  // plan.audio stays empty when there is no sound stream or none is wanted; Convert and the
  // summary both take that to mean silent.
  if (source.audioIndex() >= 0 && options.audio != "none") {
    const AVCodecParameters* sound = source.stream(source.audioIndex())->codecpar;
    plan.audio =
        AudioCoding{options.audio,
                    options.audioRateGiven ? options.audioRate
                                           : IntroSampleRate(options.audio, sound->sample_rate),
                    options.channels};
  }
  return plan;
}

// Writes the intro to `path`; returns its length in seconds.
double Convert(const Options& options, const std::string& programName, MovieSource& source,
               const IntroPlan& plan, const std::string& path) {
  Owned<AVFormatContext> container = NewContainer(options.format);
  const std::int64_t origin = source.origin();
  // Building a track adds its stream to the container, which the header must list. Declared after
  // the container, the tracks are also destroyed before it, while the streams they point to still
  // exist.
  PictureTrack picture(container.get(), plan, origin, source.frameRate(), source.length());
  std::optional<SoundTrack> sound;
  if (plan.audio) {
    sound.emplace(container.get(), *plan.audio, origin, source.length());
  }
  StartWriting(container.get(), path, options.out);

  Progress progress(programName, static_cast<double>(source.length()) / AV_TIME_BASE);
  const AVRational videoTime = source.stream(source.videoIndex())->time_base;
  const AVRational audioTime =
      sound ? source.stream(source.audioIndex())->time_base : AVRational{1, 1};
  Owned<AVPacket> packet(Allocated(av_packet_alloc()));
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  auto takePicture = [&](const AVFrame* f) { picture.take(container.get(), f, videoTime); };
  auto takeSound = [&](const AVFrame* f) { sound->take(container.get(), f, audioTime); };
  for (;;) {
    if (stopSignal) {
      throw MovieError(kFailed, "stopped by a signal; " + options.out + " is left as it was");
    }
    const int read = av_read_frame(source.container(), packet.get());
    // End of file is a negative result like the errors, so it is picked out before Check would
    // throw on it.
    if (read == AVERROR_EOF) {
      break;
    }
    Check(read, kFailed, "reading " + options.from + " failed");
    if (packet->stream_index == source.videoIndex()) {
      Decode(source.videoDecoder(), packet.get(), frame.get(), takePicture);
      progress.update(picture.seconds());
    } else if (sound && packet->stream_index == source.audioIndex()) {
      Decode(source.audioDecoder(), packet.get(), frame.get(), takeSound);
    }
    av_packet_unref(packet.get());
  }
  // Decoders may hold frames back for reordering; a null packet makes them give up the last ones.
  Decode(source.videoDecoder(), nullptr, frame.get(), takePicture);
  if (sound) {
    Decode(source.audioDecoder(), nullptr, frame.get(), takeSound);
  }
  // Asked before finish, which returns early without a picture and would let a movie with an empty
  // video track be completed.
  if (!picture.pictured()) {
    throw MovieError(kFailed, "no picture of " + options.from + " could be decoded");
  }
  picture.finish(container.get());
  if (sound) {
    sound->finish(container.get());
  }
  FinishWriting(container.get(), options.out);
  // Read after finish, so the time the last picture stays on screen is counted.
  return picture.seconds();
}

std::string FileSize(std::uintmax_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof(text), "%.0f kB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MB", bytes / 1e6);
  }
  return text;
}

}  // namespace

IntroSummary MakeIntro(const Options& options, const std::string& programName) {
  struct sigaction action = {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  MovieSource source(options.from);
  if (!source.soundLeftOut().empty()) {
    std::fprintf(stderr, "%s: %s: the intro is silent\n", programName.c_str(),
                 source.soundLeftOut().c_str());
  }
  // Planned before WriteAtomically is entered, so a movie without a usable size fails before any
  // output is started.
  const IntroPlan plan = Plan(options, source);
  IntroSummary summary;
  WriteAtomically(options.out, [&](const std::string& path) {
    summary.seconds = Convert(options, programName, source, plan, path);
  });
  summary.out = options.out;
  std::error_code ignored;
  // The intro is already in place here, so this overload reports a failure through the code
  // instead of throwing.
  summary.bytes = std::filesystem::file_size(options.out, ignored);
  summary.fit = plan.fit;
  summary.rate = plan.video.rate;
  summary.video = options.video;
  if (plan.audio) {
    summary.audio = plan.audio->codec;
    summary.audioRate = plan.audio->rate;
    summary.channels = plan.audio->channels;
  }
  summary.format = options.format;
  return summary;
}

std::string Describe(const IntroSummary& summary) {
  const PictureFit& fit = summary.fit;
  char line[512];
  std::snprintf(line, sizeof(line), "%s: %s, %.1f s, %dx%d", summary.out.c_str(),
                FileSize(summary.bytes).c_str(), summary.seconds, fit.frameWidth, fit.frameHeight);
  std::string text = line;
  if (fit.width != fit.frameWidth || fit.height != fit.frameHeight) {
    std::snprintf(line, sizeof(line), " (picture %dx%d, black bars)", fit.width, fit.height);
    text += line;
  }
  // Five significant digits show 30000/1001 as 29.97, 24000/1001 as 23.976 and 25/1 as plain 25.
  std::snprintf(line, sizeof(line), " at %.5g fps, %s", av_q2d(summary.rate),
                summary.video.c_str());
  text += line;
  if (summary.audio.empty()) {
    text += ", no sound";
  } else {
    std::snprintf(line, sizeof(line), " + %s %d Hz %s", summary.audio.c_str(), summary.audioRate,
                  summary.channels == 1 ? "mono" : "stereo");
    text += line;
  }
  return text + " in " + summary.format;
}
