/*
 * Runs ffmpeg and ffprobe and turns what they print into samples, pixels, counts and packet places
 * for tests to compare with. The readers share one shell pipe helper, which passes no exit status
 * on, so a failed command shows up as empty or short data that callers must check for. Movies are
 * made through RunProgram instead, which keeps the exit code and the tool's output.
 */
#include "ffmpeg_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// What a command writes on its standard output; its errors go to ours.
std::string Output(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
      output.append(buffer, got);
    }
    pclose(pipe);
  }
  return output;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

namespace {

// In stereo, as the layer plays it, mixed here as the tests mix what it
// played: FFmpeg's own mixing to mono is louder.
std::vector<float> DecodedSound(const std::string& movie, const std::string& filters, int rate) {
  std::string bytes = Output("ffmpeg -v error -i " + Quoted(movie) + " -map 0:a:0 " + filters +
                             " -f f32le -ac 2 -ar " + std::to_string(rate) + " -");
  // The division drops a trailing partial sample. The bytes are copied as they stand, so this
  // relies on a little-endian host with 32-bit floats, the layout f32le names.
  std::vector<float> stereo(bytes.size() / sizeof(float));
  std::memcpy(stereo.data(), bytes.data(), stereo.size() * sizeof(float));
  return MixedToMono(stereo);
}

}  // namespace

std::vector<float> FfmpegSound(const std::string& movie, int rate) {
  return DecodedSound(movie, "", rate);
}

std::vector<float> FfmpegStampedSound(const std::string& movie, int rate) {
  return DecodedSound(movie, "-af aresample=async=1:first_pts=0", rate);
}

std::vector<float> MixedToMono(const std::vector<float>& stereo) {
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
  }
  return mono;
}

std::vector<std::uint8_t> FfmpegFirstPicture(const std::string& movie) {
  std::string bytes = Output("ffmpeg -v error -i " + Quoted(movie) +
                             " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt bgra -");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

int FfmpegPictureCount(const std::string& movie) {
  std::string count = Output(
      "ffprobe -v quiet -select_streams v:0 -count_frames -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      Quoted(movie));
  // Empty output gives 0, so a failed run looks like a movie without pictures.
  return std::atoi(count.c_str());
}

std::vector<PacketPlace> FfmpegVideoPackets(const std::string& movie) {
  std::istringstream lines(
      Output("ffprobe -v quiet -select_streams v:0 -show_entries "
             "packet=pos,size -of csv=p=0 " +
             Quoted(movie)));
  std::vector<PacketPlace> packets;
  for (std::string line; std::getline(lines, line);) {
    std::int64_t position = 0;
    int size = 0;
    // ffprobe writes the size first.
    if (std::sscanf(line.c_str(), "%d,%ld", &size, &position) == 2) {
      // The fields swap places: "812,4096" becomes position 4096, size 812. A line with "N/A" for
      // the position matches only one field and is left out.
      packets.push_back({position, size});
    }
  }
  return packets;
}

ToolRun RunFfmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"/usr/bin/ffmpeg", "-v", "error", "-y"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command);
}

std::string MakeFlashMovie(const std::string& path, int seconds, int period) {
  std::string length = std::to_string(seconds);
  std::string every = std::to_string(period);
  // The inner quotes are for FFmpeg's filter parser, which would otherwise split at the commas.
  // With period 2, mod(N,50) is below 1 at frames 0, 50 and 100, which is every 2 seconds at 25 a
  // second, just where the beep's mod(t,2) restarts.
  ToolRun made = RunFfmpeg(
      {"-f", "lavfi", "-i",
       "color=black:s=160x120:r=25:d=" + length + ",geq=lum='if(lt(mod(N," +
           std::to_string(25 * period) + "),1),235,16)':cb=128:cr=128",
       "-f", "lavfi", "-i",
       "aevalsrc='if(lt(mod(t," + every + "),0.05),0.5*sin(2*PI*1000*t),0)':s=44100:d=" + length,
       "-ac", "2", "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", path});
  // The prefix keeps a failure non-empty even when the tool printed nothing.
  return made.exitCode == 0 ? "" : "ffmpeg: " + made.output;
}
