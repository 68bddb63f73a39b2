/*
 * Turns the command line into Options, a request for help or one error message. CollectArguments
 * first sorts the arguments into a map from option name to text; the check and apply functions
 * then look their options up there, test the values and store them. Each of these returns an empty
 * string when all is well and otherwise the message to show, and ParseOptions stops at the first
 * message. The order matters: defaults go in before the values given, and the frame rate before
 * the length counted by it.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "demo_timing.h"
#include "frame_pattern.h"

std::string Usage(const std::string& name) {
  // "usage: " and the blank after the name make 8 characters, so the further lines start below the
  // first option: 18 blanks for moviemaker.
  const std::string indent(name.size() + 8, ' ');
  return "usage: " + name + " --from MOVIE --out orvanefi.dat [--overwrite] [--stretch]\n" +
         indent + "[--start SECONDS] [--length SECONDS] [--quality low|normal|high]\n" + indent +
         "[--size WxH] [--video CODEC] [--audio CODEC] [--audio-rate HZ]\n" + indent +
         "[--channels 1|2] [--format CONTAINER]\n" +
         "Makes an intro of any movie FFmpeg reads: one larger than 640x480 is\n"
         "scaled down to fit with black bars (--stretch fills the screen instead),\n"
         "a smaller one keeps its size, an interlaced one is deinterlaced; its sound\n"
         "is kept; mpeg1video and mp2 in mpeg unless given otherwise, which play on\n"
         "every Windows. --start and --length take a part of the movie; an existing\n"
         "output is replaced only with --overwrite or when a terminal says yes.\n"
         "\n"
         "usage: " +
         name + " --out FILE [--size 320x240] [--rate 25] [--seconds 2 | --frames N]\n" + indent +
         "[--video mjpeg|mpeg4|h264|mpeg1video|mpeg2video|theora|vp9]\n" + indent +
         "[--audio none|pcm|mp2|aac|vorbis|opus] [--audio-rate 44100] [--channels 1|2]\n" + indent +
         "[--format avi|mpeg|mp4|matroska|...] [--turn 90] [--sound-seconds S]\n" + indent +
         "[--sound-lag S] [--colours bt601|bt709/limited|full] [--demo]\n" +
         "Writes a test movie (frame numbers drawn as a 4 x 4 grid of cells, a tone\n"
         "changing pitch every second) or, with --demo, the demo intro (640x480, 12 s,\n"
         "mpeg1video and mp2 in mpeg unless given otherwise). The container is the\n"
         "--format given, whatever the file is called; --turn asks the players\n"
         "that read it (from mp4) to show the picture turned clockwise.\n"
         "--sound-seconds makes the sound that long, --sound-lag lays it that far\n"
         "behind the picture in the file (ahead of it when negative, not in mpeg); --colours draws "
         "colour patches instead of\n"
         "frame numbers, coded losslessly (h264, vp9) in that matrix and range and\n"
         "tagged so.\n";
}

namespace {

constexpr int kMinSide = 32;
constexpr int kMaxSide = 4096;
constexpr int kMaxRate = 1000;

// An option has to be in this set or in kFlags to be known at all; being in this one means that a
// value must come with it.
const std::set<std::string> kValueOptions = {
    "--out",           "--size",       "--rate",     "--seconds", "--frames", "--video",
    "--audio",         "--audio-rate", "--channels", "--format",  "--from",   "--turn",
    "--sound-seconds", "--sound-lag",  "--colours",  "--start",   "--length", "--quality"};
const std::set<std::string> kFlags = {"--demo", "--help", "--stretch", "--overwrite"};
// Options that shape an intro of a movie alone.
const char* const kIntroOnly[] = {"--stretch", "--start", "--length", "--quality", "--overwrite"};
// The messages in ApplyCoding and the text of Usage spell the codec names out as well, so they
// change together with these sets.
const std::set<std::string> kVideoCodecs = {"mjpeg",      "mpeg4",  "h264", "mpeg1video",
                                            "mpeg2video", "theora", "vp9"};
const std::set<std::string> kAudioCodecs = {"none", "pcm", "mp2", "aac", "vorbis", "opus"};
// In seconds, either way; the message in ApplySound has the 10 written out.
constexpr double kMaxSoundLag = 10;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The whole of `text` as a number, or nothing.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number value{};
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign and ignores the locale. It stops at the first
  // character that does not fit, so 25x leaves stop short of end and is refused, as is a number
  // too large for the type. For a double it also reads inf and nan, which is why callers test
  // std::isfinite.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::pair<int, int>> ParsePair(const std::string& text, char separator) {
  // Splits at the first separator: 640x480 gives 640 and 480, while 1x2x3 leaves 2x3, which is no
  // number, and is refused. Ranges are left to the caller.
  const auto split = text.find(separator);
  if (split == std::string::npos) {
    return std::nullopt;
  }
  auto first = ParseNumber<int>(text.substr(0, split));
  auto second = ParseNumber<int>(text.substr(split + 1));
  if (!first || !second) {
    return std::nullopt;
  }
  return std::make_pair(*first, *second);
}

bool ValidSide(int side) { return side >= kMinSide && side <= kMaxSide && side % 2 == 0; }

std::optional<AVRational> ParseRate(const std::string& text) {
  AVRational rate{0, 1};
  if (auto whole = ParseNumber<int>(text)) {
    rate = {*whole, 1};
  } else if (auto fraction = ParsePair(text, '/')) {
    rate = {fraction->first, fraction->second};
  } else {
    return std::nullopt;
  }
  // The signs are tested first, so av_cmp_q never sees a zero denominator. 1000 passes, 2001/2
  // does not; 50/2 is then reduced to 25/1.
  if (rate.num <= 0 || rate.den <= 0 || av_cmp_q(rate, {kMaxRate, 1}) > 0) {
    return std::nullopt;
  }
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
  return rate;
}

// Splits "--name value" and "--name=value" into name -> value; flags get "".
std::string CollectArguments(const std::vector<std::string>& arguments,
                             std::map<std::string, std::string>& values) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // Only the first equals sign splits, so --out=a=b names the file a=b. An argument without the
    // leading dashes stays whole and is reported as unknown. --name= gives an empty value, which
    // counts as given and is left to the later checks.
    if (const auto equals = name.find('=');
        name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (kFlags.count(name)) {
      if (value) {
        return name + " takes no value";
      }
      values[name] = "";
      continue;
    }
    if (!kValueOptions.count(name)) {
      return "unknown option " + Quoted(name);
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        return name + " needs a value";
      }
      // The next argument is taken whatever it looks like: --sound-lag -0.5 works, and --out
      // --demo names a file --demo.
      value = arguments[++i];
    }
    // Only options with a value get here; a flag may be repeated, as its presence is all that
    // counts.
    if (values.count(name)) {
      return name + " is given twice";
    }
    values[name] = *value;
  }
  return "";
}

// The demo and the intros are larger than a test movie, in a format stock
// decoders everywhere play.
void ApplyIntroDefaults(Options& options) {
  // Set before the given options are applied, so each can still be overridden. sizeGiven stays
  // false, as only --size sets it.
  options.width = 640;
  options.height = 480;
  options.video = "mpeg1video";
  options.audio = "mp2";
  options.format = "mpeg";
}

std::string ApplyPicture(const std::map<std::string, std::string>& values, Options& options) {
  if (auto it = values.find("--size"); it != values.end()) {
    auto size = ParsePair(it->second, 'x');
    if (!size || !ValidSide(size->first) || !ValidSide(size->second)) {
      return "--size takes WIDTHxHEIGHT, even sides of " + std::to_string(kMinSide) + " to " +
             std::to_string(kMaxSide) + " pixels, not " + Quoted(it->second);
    }
    options.width = size->first;
    options.height = size->second;
    options.sizeGiven = true;
  }
  if (auto it = values.find("--turn"); it != values.end()) {
    auto turn = ParseNumber<int>(it->second);
    if (!turn || *turn < 0 || *turn >= 360 || *turn % 90 != 0) {
      return "--turn takes 0, 90, 180 or 270 degrees, not " + Quoted(it->second);
    }
    options.turn = *turn;
  }
  if (auto it = values.find("--rate"); it != values.end()) {
    auto rate = ParseRate(it->second);
    if (!rate) {
      return "--rate takes frames per second (25 or 30000/1001) above 0 and at most " +
             std::to_string(kMaxRate) + ", not " + Quoted(it->second);
    }
    // Has to be in place before ApplyLength turns seconds into frames.
    options.rate = *rate;
    options.rateGiven = true;
  }
  return "";
}

std::string ApplyLength(const std::map<std::string, std::string>& values, Options& options) {
  const auto seconds = values.find("--seconds");
  const auto frames = values.find("--frames");
  if (seconds != values.end() && frames != values.end()) {
    return "--seconds and --frames exclude each other";
  }
  const std::string limit = "at most " + std::to_string(kPatternFrameLimit) + " frames";
  if (frames != values.end()) {
    auto count = ParseNumber<int>(frames->second);
    if (!count || *count <= 0 || *count > kPatternFrameLimit) {
      return "--frames takes a count of frames above 0 and " + limit + ", not " +
             Quoted(frames->second);
    }
    options.frames = *count;
    return "";
  }
  // Given or not, the length in seconds follows the rate given.
  double length = options.demo ? demo::kLength : 2;
  if (seconds != values.end()) {
    auto given = ParseNumber<double>(seconds->second);
    if (!given || !std::isfinite(*given) || *given <= 0) {
      return "--seconds takes a length above 0, not " + Quoted(seconds->second);
    }
    length = *given;
  }
  // Rounded to the nearest frame: 2 s at 30000/1001 is 59.94 and makes 60. The count stays a
  // double until its range is checked, so a huge length is refused before the cast to int could
  // overflow.
  const double count = std::round(length * av_q2d(options.rate));
  if (count < 1 || count > kPatternFrameLimit) {
    // Reached, for example, by 0.01 s at 25 frames a second, where 0.25 rounds to 0. The stream
    // writes 0.01 where std::to_string would write 0.010000.
    std::ostringstream seconds;
    seconds << length;
    return "a length of " + seconds.str() + " s makes " +
           (count < 1 ? "no frame" : "more than " + limit);
  }
  options.frames = static_cast<int>(count);
  return "";
}

std::string ApplyCoding(const std::map<std::string, std::string>& values, Options& options) {
  if (auto it = values.find("--video"); it != values.end()) {
    if (!kVideoCodecs.count(it->second)) {
      return "--video takes mjpeg, mpeg4, h264, mpeg1video, mpeg2video, theora or vp9, not " +
             Quoted(it->second);
    }
    options.video = it->second;
  }
  if (auto it = values.find("--audio"); it != values.end()) {
    if (!kAudioCodecs.count(it->second)) {
      return "--audio takes none, pcm, mp2, aac, vorbis or opus, not " + Quoted(it->second);
    }
    options.audio = it->second;
  }
  if (auto it = values.find("--audio-rate"); it != values.end()) {
    auto rate = ParseNumber<int>(it->second);
    if (!rate || *rate < 8000 || *rate > 192000) {
      return "--audio-rate takes samples per second from 8000 to 192000, not " + Quoted(it->second);
    }
    options.audioRate = *rate;
    options.audioRateGiven = true;
  }
  if (auto it = values.find("--channels"); it != values.end()) {
    if (it->second != "1" && it->second != "2") {
      return "--channels takes 1 or 2, not " + Quoted(it->second);
    }
    options.channels = it->second == "1" ? 1 : 2;
  }
  if (auto it = values.find("--format"); it != values.end()) {
    const AVOutputFormat* format = av_guess_format(it->second.c_str(), nullptr, nullptr);
    // av_guess_format matches names regardless of case, but only the format's own name is
    // accepted: avi passes, AVI does not. The null test has to come before the name is read.
    if (it->second.empty() || !format || format->name != it->second) {
      return "--format takes a container libavformat writes (avi, mpeg, mp4, matroska, ...), not " +
             Quoted(it->second);
    }
    options.format = it->second;
  }
  return "";
}

std::string ApplySound(const std::map<std::string, std::string>& values, Options& options) {
  if (auto it = values.find("--sound-seconds"); it != values.end()) {
    auto given = ParseNumber<double>(it->second);
    // 0 cannot be allowed, since AudioTrack takes a soundSeconds of 0 to mean that the sound is as
    // long as the picture.
    if (!given || !std::isfinite(*given) || *given <= 0 || *given > kPatternFrameLimit) {
      return "--sound-seconds takes a length above 0, not " + Quoted(it->second);
    }
    options.soundSeconds = *given;
  }
  if (auto it = values.find("--sound-lag"); it != values.end()) {
    auto given = ParseNumber<double>(it->second);
    if (!given || !std::isfinite(*given) || std::fabs(*given) > kMaxSoundLag) {
      return "--sound-lag takes seconds from -10 to 10, not " + Quoted(it->second);
    }
    options.soundLag = *given;
  }
  if (auto it = values.find("--colours"); it != values.end()) {
    // bt709/full splits into bt709 and full. Without a slash, substr(0, npos) gives the whole text
    // as the matrix and the range stays empty, which the test below refuses. A matrix that is set
    // later makes VideoTrack choose its conversion by it.
    const auto split = it->second.find('/');
    std::string matrix = it->second.substr(0, split);
    std::string range = split == std::string::npos ? "" : it->second.substr(split + 1);
    if ((matrix != "bt601" && matrix != "bt709") || (range != "limited" && range != "full")) {
      return "--colours takes bt601 or bt709, a slash and limited or full, not " +
             Quoted(it->second);
    }
    options.matrix = matrix;
    options.range = range;
  }
  return "";
}

// An intro takes its length from its movie, and its picture fits the screen.
std::string CheckIntroOptions(const std::map<std::string, std::string>& values,
                              const Options& options) {
  // --from= leaves an empty name, which would otherwise pass for no movie at all and make a test
  // movie instead.
  if (values.count("--from") && options.from.empty()) {
    return "--from needs a movie";
  }
  if (options.from.empty()) {
    for (const char* only : kIntroOnly) {
      if (values.count(only)) {
        return std::string(only) + " goes with --from";
      }
    }
    return "";
  }
  // With --demo among them, at most one of demo and from is set when Make chooses what to write.
  for (const char* excluded : {"--demo", "--seconds", "--frames", "--turn"}) {
    if (values.count(excluded)) {
      return std::string("--from and ") + excluded + " exclude each other";
    }
  }
  return "";
}

// --start, --length and --quality.
std::string ApplyPart(const std::map<std::string, std::string>& values, Options& options) {
  // Without --from, CheckIntroOptions has already refused these three, so a test movie or the demo
  // finds nothing here. 0 is a valid start but not a valid length; neither is compared with the
  // movie, which is not open yet.
  if (auto it = values.find("--start"); it != values.end()) {
    auto given = ParseNumber<double>(it->second);
    if (!given || !std::isfinite(*given) || *given < 0) {
      return "--start takes seconds from 0 on, not " + Quoted(it->second);
    }
    options.start = *given;
  }
  if (auto it = values.find("--length"); it != values.end()) {
    auto given = ParseNumber<double>(it->second);
    if (!given || !std::isfinite(*given) || *given <= 0) {
      return "--length takes seconds above 0, not " + Quoted(it->second);
    }
    options.length = *given;
  }
  if (auto it = values.find("--quality"); it != values.end()) {
    const std::map<std::string, Quality> levels = {
        {"low", Quality::kLow}, {"normal", Quality::kNormal}, {"high", Quality::kHigh}};
    auto level = levels.find(it->second);
    if (level == levels.end()) {
      return "--quality takes low, normal or high, not " + Quoted(it->second);
    }
    options.quality = level->second;
  }
  return "";
}

std::string CheckIntroSize(const Options& options) {
  // Looks at a size only if it was given, and for intros alone: a test movie may have sides up to
  // kMaxSide.
  if (!options.from.empty() && options.sizeGiven &&
      (options.width > kScreenWidth || options.height > kScreenHeight)) {
    return "--size with --from is at most " + std::to_string(kScreenWidth) + "x" +
           std::to_string(kScreenHeight) + ": the player shows no larger picture";
  }
  return "";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> values;
  ParsedOptions parsed;
  parsed.error = CollectArguments(arguments, values);
  if (!parsed.error.empty()) {
    return parsed;
  }
  // Help wins over a missing --out or a bad value, but not over an unknown option or one lacking
  // its value, which CollectArguments has already reported.
  if (values.count("--help")) {
    parsed.help = true;
    return parsed;
  }
  Options options;
  options.demo = values.count("--demo") > 0;
  if (auto from = values.find("--from"); from != values.end()) {
    options.from = from->second;
  }
  options.stretch = values.count("--stretch") > 0;
  options.overwrite = values.count("--overwrite") > 0;
  // Needs options.from, set just above, and looks at which options were given before any of their
  // values is tested.
  parsed.error = CheckIntroOptions(values, options);
  if (!parsed.error.empty()) {
    return parsed;
  }
  if (options.demo || !options.from.empty()) {
    ApplyIntroDefaults(options);
  }
  // ApplyPicture comes before ApplyLength because --seconds is counted in frames at the rate it
  // stores. Of several bad values, the one met first in this order is reported.
  for (auto apply : {ApplyPicture, ApplyLength, ApplyCoding, ApplySound, ApplyPart}) {
    parsed.error = apply(values, options);
    if (!parsed.error.empty()) {
      return parsed;
    }
  }
  parsed.error = CheckIntroSize(options);
  if (!parsed.error.empty()) {
    return parsed;
  }
  const auto out = values.find("--out");
  if (out == values.end() || out->second.empty()) {
    parsed.error = "--out FILE is needed";
    return parsed;
  }
  options.out = out->second;
  // Stored only after every check has passed: main takes missing options, when no help was asked
  // for, as an error, so half-filled ones never get out.
  parsed.options = options;
  return parsed;
}
