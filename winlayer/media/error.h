// Why the engine could not open a movie: its own kinds of failure, which
// the streaming service tells its callers in the results they know.
#pragma once

#include <string>

namespace winlayer::media {

enum class Error {
  FileNotFound,
  AccessDenied,
  ReadFault,          // the file cannot be read, or is not a regular file
  InvalidFormat,      // a movie, but one that claims what none has or cannot be played
  UnknownType,        // not a movie
  UnsupportedStream,  // no decoder (or no FFmpeg) for what it holds
  OutOfMemory,
};

// The kind for the program, the reason for people.
struct OpenFailure {
  Error error = Error::InvalidFormat;
  std::string reason;
};

}  // namespace winlayer::media
