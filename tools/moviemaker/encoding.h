// What writing a movie with FFmpeg's libraries takes, whatever the movie
// shows: owners of the libraries' objects, the encoded tracks, and a file
// that appears only once it is complete.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "options.h"

// Exit codes: 2 for parameters the codecs or the container refuse, 1 for
// the rest.
inline constexpr int kRefused = 2;
inline constexpr int kFailed = 1;

// Why a movie could not be made, and the exit code it ends the tool with.
class MovieError : public std::runtime_error {
 public:
  MovieError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Writing the file failed, for `reason` (FFmpeg's or the system's); the
// message names the file where it is known.
class WriteError : public MovieError {
 public:
  explicit WriteError(const std::string& reason) : MovieError(kFailed, reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

struct Deleter {
  void operator()(AVCodecContext* p) { avcodec_free_context(&p); }
  void operator()(AVFrame* p) { av_frame_free(&p); }
  void operator()(AVPacket* p) { av_packet_free(&p); }
  void operator()(SwsContext* p) { sws_freeContext(p); }
  void operator()(SwrContext* p) { swr_free(&p); }
  // An output container: its file is closed too.
  void operator()(AVFormatContext* p) {
    if (p->pb) {
      avio_closep(&p->pb);
    }
    avformat_free_context(p);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

std::string ErrorText(int error);

// Throws MovieError(exitCode, "what: FFmpeg's reason") on a negative result.
void Check(int result, int exitCode, const std::string& what);

template <typename T>
T* Allocated(T* pointer) {
  if (!pointer) {
    throw MovieError(kFailed, "out of memory");
  }
  return pointer;
}

// One encoded stream of the movie and the packets it sends to the container.
struct Track {
  Owned<AVCodecContext> encoder;
  AVStream* stream = nullptr;
  Owned<AVPacket> packet{Allocated(av_packet_alloc())};
  // Off for sound laid behind or ahead of the picture: the packets go in
  // as they come.
  bool interleaved = true;
  // Guards the container's writing where tracks are encoded on threads of
  // their own; none where one thread writes.
  std::mutex* writing = nullptr;

  // Passes a frame (nullptr: the end) to the encoder and its packets on.
  void encode(AVFormatContext* container, const AVFrame* frame);
};

// An empty sound frame of count samples in the encoder's format, rate and
// channel layout, its buffers allocated.
Owned<AVFrame> NewSoundFrame(const AVCodecContext* encoder, int count);

struct VideoCoding {
  std::string codec;  // as --video names it
  int width = 0;
  int height = 0;
  AVRational rate{25, 1};
  Quality quality = Quality::kNormal;
  // On the encoder's own threads where it has some that cost nothing in
  // quality (not slices, which code each part of a picture apart).
  bool threaded = false;
};

// Colour patches are coded losslessly in a matrix ("bt601", "bt709") and
// range ("limited", "full") and tagged so; none for other pictures.
struct PatchColours {
  std::string matrix;
  std::string range;
};

struct AudioCoding {
  std::string codec;  // as --audio names it
  int rate = 44100;
  int channels = 2;
  Quality quality = Quality::kNormal;
};

// An open video track: a key frame every second, no reordering, 4:2:0.
Track AddVideoTrack(AVFormatContext* container, const VideoCoding& coding,
                    const PatchColours& patches = {});
// An open sound track; throws if the encoder takes no such rate.
Track AddAudioTrack(AVFormatContext* container, const AudioCoding& coding);

// The encoders behind a --video or --audio name; throw if this FFmpeg has
// none.
const AVCodec* FindVideoEncoder(const std::string& video);
const AVCodec* FindAudioEncoder(const std::string& audio);

// A new output container for --format `format`.
Owned<AVFormatContext> NewContainer(const std::string& format);
// Opens the container's file and writes its header; an MPEG program
// stream lays its sound about soundLag seconds behind the picture (0: as
// it does by itself).
void StartWriting(AVFormatContext* container, const std::string& path, const std::string& shownName,
                  double soundLag = 0);
// Writes the trailer and closes the file.
void FinishWriting(AVFormatContext* container, const std::string& shownName);

// Throws MovieError(kFailed) with the reason when `out` cannot be written:
// a folder, or something there that is not a file (a device, a pipe).
void CheckOutput(const std::string& out);

// Calls write(path) with a file beside `out` and puts it in the place of
// `out` once write returns, replacing a file there only if `replace`; on
// any failure nothing is left of it and `out` is as it was.
void WriteAtomically(const std::string& out, bool replace,
                     const std::function<void(const std::string&)>& write);
