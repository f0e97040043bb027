// X protocol errors on our own connections (input, capture) are ours to handle: the toolkit's
// handler, which ends the program on any error, only sees the errors of its own displays.
#pragma once

#include <X11/Xlib.h>

namespace tavrin::platform {

// Registers a connection of ours; its errors are then recorded instead of passed on.
void own_x_errors(Display* dpy);
// Whether an error arrived on `dpy` since the last call (the caller has synced first).
bool take_x_error(Display* dpy);

} // namespace tavrin::platform
