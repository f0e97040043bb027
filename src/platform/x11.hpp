// What the X11 files of this library share: the errors of our own connections and the one monitor
// listing. Internal to src/platform; nothing outside includes Xlib through it.
#pragma once

#include "platform/monitors.hpp"

#include <X11/Xlib.h>

#include <expected>
#include <string>
#include <vector>

namespace tavrin::platform {

// X protocol errors on our own connections (input, capture, monitor queries) are ours to handle:
// the toolkit's handler, which ends the program on any error, only sees the errors of its displays.
// Registers a connection of ours; its errors are then recorded instead of passed on.
void own_x_errors(Display* dpy);
// Whether an error arrived on `dpy` since the last call (the caller has synced first).
bool take_x_error(Display* dpy);

// Every active monitor on `dpy`, in XRandR's order. Names cost a round trip each: the capture,
// which lists on every grab, goes without them. The caller holds whatever guards `dpy`.
std::expected<std::vector<MonitorInfo>, std::string> monitors_on(Display* dpy, bool with_names);

} // namespace tavrin::platform
