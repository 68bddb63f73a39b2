/*
 * Feeds a file's bytes to FFmpeg through an AVIOContext whose callbacks are Read and Seek. Opening
 * checks the path, then the descriptor, and allocates a Source that the context carries as its
 * opaque pointer. Both callbacks work from that Source's position and fixed size, without a lock
 * of their own. The context owns neither the Source nor the descriptor, so a reader has to be let
 * go of through CloseRegularFile.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "ffmpeg.h"

namespace winlayer::media {
namespace {

constexpr int kBufferSize = 32768;

// Position stays within 0 and size: Seek refuses anything outside, and Read asks for no more than
// is left.
struct Source {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t position = 0;
};

OpenFailure SystemFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) {
    return {Error::FileNotFound, "there is no such file"};
  }
  if (error == EACCES || error == EPERM) {
    return {Error::AccessDenied, "it may not be read"};
  }
  return {Error::ReadFault, std::string("it cannot be read: ") + std::strerror(error)};
}

int Read(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<Source*>(opaque);
  std::int64_t left = source->size - source->position;
  if (left <= 0) {
    return AVERROR_EOF;
  }
  auto wanted = static_cast<std::size_t>(left < size ? left : size);
  ssize_t read = 0;
  do {
    // pread leaves the descriptor's own offset alone, so position is the only record of where
    // reading stands. A signal's interruption is tried again rather than reported.
    read = pread(source->fd, buffer, wanted, source->position);
  } while (read < 0 && errno == EINTR);
  if (read < 0) {
    return AVERROR(errno);
  }
  // The file has become shorter than it was when opened.
  if (read == 0) {
    return AVERROR_EOF;
  }
  source->position += read;
  return static_cast<int>(read);
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<Source*>(opaque);
  // The force flag may be combined with whence and would defeat the comparisons below.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    return source->size;
  }
  std::int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? source->position
                      : whence == SEEK_END ? source->size
                                           : -1;
  // Compared without adding, so that a huge offset cannot overflow. With size 100 and position 40,
  // SEEK_CUR takes offsets from -40 to 60. An unknown whence has base -1 and fails here.
  if (base < 0 || offset < -base || offset > source->size - base) {
    return AVERROR(EINVAL);
  }
  source->position = base + offset;
  return source->position;
}

bool IsRegular(const struct stat& status) { return S_ISREG(status.st_mode); }

}  // namespace

AVIOContext* OpenRegularFile(const std::string& path, OpenFailure& failure) {
  // Looked at before it is opened: opening some devices does something.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    failure = SystemFailure(errno);
    return nullptr;
  }
  if (!IsRegular(status)) {
    failure = {Error::ReadFault, "it is not a regular file"};
    return nullptr;
  }
  // Non-blocking, in case it was swapped for a FIFO meanwhile; looked at
  // again through the descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    failure = SystemFailure(errno);
    return nullptr;
  }
  if (fstat(fd, &status) != 0 || !IsRegular(status)) {
    close(fd);
    failure = {Error::ReadFault, "it is not a regular file"};
    return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(Ffmpeg().av_malloc(kBufferSize));
  // The size comes from fstat, so it belongs to the file actually opened.
  auto* source = new Source{fd, status.st_size, 0};
  AVIOContext* reader =
      buffer == nullptr
          ? nullptr
          : Ffmpeg().avio_alloc_context(buffer, kBufferSize, 0, source, Read, nullptr, Seek);
  // Either allocation may have failed; av_free accepts null.
  if (reader == nullptr) {
    Ffmpeg().av_free(buffer);
    delete source;
    close(fd);
    failure = {Error::OutOfMemory, "there is no memory to read it"};
    return nullptr;
  }
  return reader;
}

void CloseRegularFile(AVIOContext** reader) {
  if (*reader == nullptr) {
    return;
  }
  auto* source = static_cast<Source*>((*reader)->opaque);
  close(source->fd);
  delete source;
  // Freed through the context, since FFmpeg may have replaced the buffer it was given, and before
  // the context, which does not free it.
  Ffmpeg().av_freep(&(*reader)->buffer);
  Ffmpeg().avio_context_free(reader);
}

}  // namespace winlayer::media
