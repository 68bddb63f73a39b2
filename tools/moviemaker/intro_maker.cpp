/*
 * MakeIntro turns options into a finished intro: it opens the movie, settles sizes, rates and
 * times in a plan, asks about an existing output, and has Convert write the file through
 * WriteAtomically. Convert sets up the tracks and lets ReadMovie pull packets on the calling
 * thread, where the sound is coded too, while decoded pictures go to a PicturePipeline. Pictures
 * are finished first, then the sound, then the container. Signals only set a flag, which the
 * reading loop polls. Describe turns the resulting summary into one line of text.
 */
#include "intro_maker.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include <signal.h>
#include <unistd.h>

#include "intro_tracks.h"
#include "movie_source.h"
#include "picture_pipeline.h"
#include "progress.h"

namespace {

// MPEG-1's own sound rates, which every decoder of it takes; its half
// rates (MPEG-2's) not.
constexpr int kLowestFullRate = 32000;

// The one kind of object a signal handler may portably write; ReadMovie polls it before each
// packet.
volatile std::sig_atomic_t stopSignal = 0;

// Throwing or cleaning up is not possible inside a handler, so the reading loop raises the error.
void Stop(int signal) { stopSignal = signal; }

// The frame rates of MPEG-1 and MPEG-2 video. Their encoders list more,
// which they take only when told to break the standards.
constexpr AVRational kMpegFrameRates[] = {{24000, 1001}, {24, 1}, {25, 1},
                                          {30000, 1001}, {30, 1}, {50, 1},
                                          {60000, 1001}, {60, 1}, {0, 0}};

// The rate nearest the movie's of those the encoder takes, if it names them.
AVRational IntroFrameRate(const std::string& video, AVRational movie) {
  const AVCodec* codec = FindVideoEncoder(video);
  // The search stops at a zero denominator, hence the {0, 0} that closes the table above. A 15 fps
  // movie coded as MPEG-1 gets 24000/1001, the nearest entry; an encoder without a list keeps the
  // movie's rate.
  const bool mpeg = codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO;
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
  // The list ends with 0 and need not be sorted, so all of it is scanned for the smallest rate
  // that is high enough. With 44100, 48000 and 32000 on offer, a movie at 22050 gets 32000, one at
  // 44100 keeps its rate, and one at 96000 finds nothing above and falls back to 48000.
  std::optional<int> above;
  int highest = 0;
  for (const int* rate = codec->supported_samplerates; *rate; ++rate) {
    highest = std::max(highest, *rate);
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
  // A null packet starts draining, so an error on it does not return: frames still inside are
  // fetched below.
  if (avcodec_send_packet(decoder, packet) < 0 && packet) {
    return;
  }
  // One packet may give no frame or several. Fetching until the decoder has no more leaves it
  // ready for the next packet. The frame is reused, so `take` needs a reference of its own for
  // anything it keeps.
  while (avcodec_receive_frame(decoder, frame) >= 0) {
    take(frame);
    av_frame_unref(frame);
  }
}

// Settles everything that can be refused from the options and the movie's headers, before any
// output is touched.
IntroPlan Plan(const Options& options, MovieSource& source) {
  const AVStream* picture = source.stream(source.videoIndex());
  IntroPlan plan;
  plan.quarterTurns = source.quarterTurns();
  const AVRational pixelShape =
      av_guess_sample_aspect_ratio(source.container(), const_cast<AVStream*>(picture), nullptr);
  // Turned a quarter, the picture's sides and its pixels' swap.
  if (plan.quarterTurns % 2 == 1) {
    // A stored 720x576 picture with 16:15 pixels is fitted as 576x720 with 15:16 pixels.
    plan.fit = FitPicture(picture->codecpar->height, picture->codecpar->width,
                          {pixelShape.den, pixelShape.num}, options);
  } else {
    plan.fit = FitPicture(picture->codecpar->width, picture->codecpar->height, pixelShape, options);
  }
  if (plan.fit.width <= 0 || plan.fit.height <= 0) {
    throw MovieError(kFailed, "the video of " + options.from + " has no size");
  }
  plan.video = {
      options.video,
      plan.fit.frameWidth,
      plan.fit.frameHeight,
      options.rateGiven ? options.rate : IntroFrameRate(options.video, source.frameRate()),
      options.quality,
      true};
  // Without a sound stream, or with "none" asked for, plan.audio stays unset and Convert makes no
  // sound track.
  if (source.audioIndex() >= 0 && options.audio != "none") {
    const AVCodecParameters* sound = source.stream(source.audioIndex())->codecpar;
    plan.audio =
        AudioCoding{options.audio,
                    options.audioRateGiven ? options.audioRate
                                           : IntroSampleRate(options.audio, sound->sample_rate),
                    options.channels, options.quality};
  }
  plan.start = std::llround(options.start * AV_TIME_BASE);
  plan.limit = std::llround(options.length * AV_TIME_BASE);
  // A length of 0 means it is not known, and then any start is let through. A start exactly at the
  // end is refused as well, since nothing would be left to show.
  if (source.length() > 0 && plan.start >= source.length()) {
    char length[32];
    std::snprintf(length, sizeof(length), "%.1f",
                  static_cast<double>(source.length()) / AV_TIME_BASE);
    throw MovieError(kRefused,
                     "--start is past the end of " + options.from + " (" + length + " s)");
  }
  return plan;
}

// How far the movie is read, in microseconds from the intro's start.
struct Reach {
  // The lowest value stands for "nothing read yet", so that no limit counts as reached before the
  // first frame.
  std::int64_t picture = INT64_MIN;
  std::int64_t sound = INT64_MIN;
};

// Keeps the furthest time seen, so a frame stamped earlier than its predecessor does not move the
// reach back. With a time base of 1/90000, stamp 450000 is 5000000 µs; from an origin of 2000000
// the reach is 3000000. Frames without a stamp change nothing.
void Reached(std::int64_t& reach, const AVFrame* frame, AVRational timeBase, std::int64_t origin) {
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    reach = std::max(reach,
                     av_rescale_q(frame->best_effort_timestamp, timeBase, kMicroseconds) - origin);
  }
}

// Reads and decodes the movie on this thread, coding its sound here as well,
// and hands the pictures to their own thread, until the movie or the part
// asked for ends.
void ReadMovie(const Options& options, const std::string& programName, MovieSource& source,
               const IntroPlan& plan, AVFormatContext* container, PicturePipeline& pictures,
               std::optional<SoundTrack>& sound) {
  const std::int64_t origin = source.origin() + plan.start;
  const std::int64_t rest = source.length() > 0 ? source.length() - plan.start : 0;
  Progress progress(programName,
                    static_cast<double>(plan.limit > 0 ? plan.limit : rest) / AV_TIME_BASE);
  const AVRational videoTime = source.stream(source.videoIndex())->time_base;
  const AVRational audioTime =
      sound ? source.stream(source.audioIndex())->time_base : AVRational{1, 1};
  Owned<AVPacket> packet(Allocated(av_packet_alloc()));
  Owned<AVFrame> frame(Allocated(av_frame_alloc()));
  Reach reach;
  // Turns false for good once the pipeline refuses a picture; the loop then ends and Convert goes
  // on to pictures.finish().
  bool taken = true;
  auto takePicture = [&](const AVFrame* f) {
    taken = taken && pictures.give(f);
    Reached(reach.picture, f, videoTime, origin);
  };
  auto takeSound = [&](const AVFrame* f) {
    sound->take(container, f, audioTime);
    Reached(reach.sound, f, audioTime, origin);
  };
  // Both streams must reach the limit, because their packets are interleaved loosely: with a limit
  // of 10 s, pictures at 10.2 s and sound at 9.8 s, reading goes on. Without a limit only the
  // movie's end stops it.
  auto partRead = [&] {
    return plan.limit > 0 && reach.picture >= plan.limit && (!sound || reach.sound >= plan.limit);
  };
  // Frames from before the start may still arrive after the seek. Their times come out negative,
  // and the tracks leave them out.
  if (plan.start > 0) {
    source.seek(plan.start);
  }
  while (taken && !partRead()) {
    if (stopSignal) {
      throw MovieError(kFailed, "stopped by a signal; " + options.out + " is left as it was");
    }
    const int read = av_read_frame(source.container(), packet.get());
    // The end of the movie is the normal way out; other negative results are errors.
    if (read == AVERROR_EOF) {
      break;
    }
    Check(read, kFailed, "reading " + options.from + " failed");
    if (packet->stream_index == source.videoIndex()) {
      Decode(source.videoDecoder(), packet.get(), frame.get(), takePicture);
      // Before the first picture, or while pictures lie ahead of the start, the reach is negative
      // and is shown as 0.
      progress.update(static_cast<double>(std::max<std::int64_t>(reach.picture, 0)) / AV_TIME_BASE);
    } else if (sound && packet->stream_index == source.audioIndex()) {
      Decode(source.audioDecoder(), packet.get(), frame.get(), takeSound);
    }
    // Each packet read holds a reference that must be dropped, also for streams that are not used.
    av_packet_unref(packet.get());
  }
  // Decoders hold frames back, for instance to reorder them; the null packet brings out the last
  // ones. What lies past the limit is cut by the tracks.
  Decode(source.videoDecoder(), nullptr, frame.get(), takePicture);
  if (sound) {
    Decode(source.audioDecoder(), nullptr, frame.get(), takeSound);
  }
}

// Writes the intro to `path`; returns its length in seconds.
double Convert(const Options& options, const std::string& programName, MovieSource& source,
               const IntroPlan& plan, const std::string& path) {
  Owned<AVFormatContext> container = NewContainer(options.format);
  const std::int64_t origin = source.origin() + plan.start;
  const std::int64_t rest = source.length() > 0 ? source.length() - plan.start : 0;
  // Both tracks add their streams before StartWriting, since a container's streams must be known
  // when its header is written.
  PictureTrack picture(container.get(), plan, origin, source.frameRate(), rest);
  std::optional<SoundTrack> sound;
  if (plan.audio) {
    sound.emplace(container.get(), *plan.audio, origin, rest, plan.limit);
  }
  StartWriting(container.get(), path, options.out);
  // Guards the container, which both threads write.
  std::mutex writing;
  if (sound) {
    sound->shareWriting(writing);
  }
  {
    // The inner block ends the pipeline before the picture track's results are read below. If
    // ReadMovie throws, the pipeline also goes first, while the track, container and mutex it was
    // given still exist.
    PicturePipeline pictures(picture, container.get(), writing,
                             source.stream(source.videoIndex())->time_base, source.interlaced(),
                             plan.fit, plan.quarterTurns);
    ReadMovie(options, programName, source, plan, container.get(), pictures, sound);
    pictures.finish();
  }
  if (!picture.pictured()) {
    throw MovieError(kFailed, "no picture of " + options.from + " could be decoded");
  }
  // The sound's remaining samples must be coded before the container is closed.
  if (sound) {
    sound->finish(container.get());
  }
  FinishWriting(container.get(), options.out);
  return picture.seconds();
}

// Whoever is at the terminal says yes.
bool AnsweredYes(const std::string& programName, const std::string& out) {
  std::fprintf(stderr, "%s: %s exists; replace it? [y/N] ", programName.c_str(), out.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as a no; the newline replaces the one nobody typed.
  if (!std::getline(std::cin, answer)) {
    std::fputc('\n', stderr);
    return false;
  }
  for (char& c : answer) {
    // The cast matters because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return answer == "y" || answer == "yes";
}

// Whether an existing output may be replaced; throws if it is there and
// may not.
bool MayReplace(const Options& options, const std::string& programName) {
  CheckOutput(options.out);
  std::error_code ignored;
  // Returns true when --overwrite was given, whether or not the file exists, and false when
  // nothing was found there.
  if (options.overwrite || !std::filesystem::exists(options.out, ignored)) {
    return options.overwrite;
  }
  // The question goes to stderr and the answer comes from stdin, so both must be a terminal; a
  // script gets the error instead of a prompt.
  if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
    if (AnsweredYes(programName, options.out)) {
      return true;
    }
    throw MovieError(kFailed, options.out + " is left as it was");
  }
  throw MovieError(kFailed, options.out + " exists: --overwrite replaces it");
}

// Units are decimal: 345678 bytes give "346 kB", 1234567 give "1.2 MB".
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
  // The zeroed flags leave out SA_RESTART, so a signal interrupts a blocking system call instead
  // of having it resumed.
  struct sigaction action = {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  MovieSource source(options.from);
  if (!source.soundLeftOut().empty()) {
    std::fprintf(stderr, "%s: %s: the intro is silent\n", programName.c_str(),
                 source.soundLeftOut().c_str());
  }
  // Planning comes before the question about replacing, so nobody is asked about an intro that
  // would be refused anyway.
  const IntroPlan plan = Plan(options, source);
  const bool replace = MayReplace(options, programName);
  IntroSummary summary;
  // Convert writes to the path it is handed here, while its messages name options.out.
  WriteAtomically(options.out, replace, [&](const std::string& path) {
    summary.seconds = Convert(options, programName, source, plan, path);
  });
  summary.out = options.out;
  // The error_code overload keeps a failed size lookup from throwing once the intro is already
  // written.
  std::error_code ignored;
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

// `line` is reused, so each part is appended to `text` before the next overwrites it.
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
  // Five significant digits show 30000/1001 as 29.97 and 25/1 as 25.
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
