// The one place that knows the monitors: bounds in physical pixels and the scale factor that turns
// them into the logical pixels that windows are placed in.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tavrin::platform {

struct MonitorInfo {
    std::string name;
    int x = 0; // physical pixels, signed: monitors left of or above the primary have negative origins
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    bool primary = false;
    unsigned long id = 0; // RandR's name atom: the same monitor keeps it while it stays connected
};

// Every active monitor of $DISPLAY, in XRandR's order. Any thread may call it: the listings share
// one X connection of their own, opened on first use and kept, one listing at a time.
std::expected<std::vector<MonitorInfo>, std::string> list_monitors();

// The scale factor the toolkit lays windows out with: GDK_SCALE when it is a positive integer, else 1.
double toolkit_scale(const char* gdk_scale_env);

} // namespace tavrin::platform
