// Where a user's endpoints are.
#pragma once

#include <optional>
#include <string>

namespace winlayer::channel {

// The directory of this user's endpoints, made if need be:
// $XDG_RUNTIME_DIR/winlayer, or winlayer-UID in $TMPDIR (/tmp when unset),
// or the one the tests chose. Nothing when the channel is closed, or when
// the directory is not private to this user (another user's, a link, open to
// others): then no endpoint is made or looked for.
std::optional<std::string> EndpointDirectory();

// The endpoint of the process in a directory.
std::string EndpointPath(const std::string& directory, long pid);

}  // namespace winlayer::channel
