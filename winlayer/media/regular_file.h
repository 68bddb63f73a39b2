// The movie's bytes for FFmpeg, from a regular file only. A FIFO, a device
// or a directory is refused before it is opened for reading: its reads
// could block for ever or never end.
#pragma once

#include <string>

#include "movie_file.h"

namespace winlayer::media {

// A reader over the file at path; null, with failure filled in, when it is
// missing, unreadable or not a regular file. Reads end at the size the file
// had when opened, so a file that never ends (a pseudo-file, a file still
// being written) is read no further.
AVIOContext* OpenRegularFile(const std::string& path, OpenFailure& failure);
void CloseRegularFile(AVIOContext** reader);

}  // namespace winlayer::media
