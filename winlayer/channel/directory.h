// Where a user's endpoints are.
#pragma once

#include <string>
#include <vector>

namespace winlayer::channel {

// The directories of this user's endpoints, made if need be, private to the
// user (owned by them, a directory, closed to others): a process listens in
// the first and looks for others in all. $XDG_RUNTIME_DIR/winlayer when set;
// otherwise winlayer-UID in $TMPDIR (/tmp when unset) and, since another
// user may have taken that name first, winlayer in the user's ~/.cache; or
// the one the tests chose. None when the channel is closed, or when none of
// them is private; then why is told, when asked for.
std::vector<std::string> EndpointDirectories(std::string* why = nullptr);

// The endpoint of the process in a directory.
std::string EndpointPath(const std::string& directory, long pid);

}  // namespace winlayer::channel
