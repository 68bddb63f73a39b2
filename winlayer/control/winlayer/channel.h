// Control of the channel between processes, for tests: in-process tests
// keep their windows to themselves, the channel's own tests share a
// directory with the processes they start.
#pragma once

#include <string>

namespace winlayer {

// The directory (made mode 0700 if need be) in which this process keeps its
// endpoint, from its next top-level window on, and looks for those of
// others.
void UseChannelDirectory(const std::string& directory);
// No other process can reach this one's windows, nor it theirs.
void CloseChannel();

}  // namespace winlayer
