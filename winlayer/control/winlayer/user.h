// The state of the layer's user services, for tests.
#pragma once

namespace winlayer {

// Destroys every window without sending it a message, forgets the window
// classes, empties the message queue and the quit flag and leaves no window
// active. Handles and class atoms handed out before stay invalid.
void ResetUserServices();

}  // namespace winlayer
