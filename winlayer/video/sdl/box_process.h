// A message box's own process. The program's threads may hold any lock at
// any moment, so a bare fork of the program could inherit one held for
// good (an allocator's, Xlib's); the box is shown instead by the program's
// executable started afresh (/proc/self/exe) with the argument below. The
// layer takes that process into the box's mode before any of the program's
// own code runs, shows the box with SDL there and ends it.
//
// The program and the box talk on a socket pair, the box's end on the
// descriptor below: the program sends the request, the box answers once it
// is closed. The box's process ends with the program.
#pragma once

#include <string>

#include "video/device.h"

namespace winlayer::video::sdl {

inline constexpr char kBoxModeArgument[] = "--winlayer-message-box";
inline constexpr int kBoxChannel = 3;

// What the box's process tells: the button pressed (the escape button's
// for a box closed without one), or 0 and why the box could not be shown.
struct BoxReply {
  int answer = 0;
  std::string error;
};

// Each false once the other side has gone (or the descriptor fails).
bool SendBoxRequest(int channel, const MessageBoxRequest& request);
bool ReadBoxRequest(int channel, MessageBoxRequest& request);
bool SendBoxReply(int channel, const BoxReply& reply);
bool ReadBoxReply(int channel, BoxReply& reply);

}  // namespace winlayer::video::sdl
