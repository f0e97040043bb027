// Grabbing the primary monitor's pixels from the X server.
#pragma once

#include "media/image.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tavrin::platform {

struct MonitorRect {
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    unsigned long name = 0; // the monitor's RandR name atom, to find it again
};

// The primary monitor; the first one when none is marked primary; none for an empty list.
std::optional<std::size_t> choose_monitor(std::span<const MonitorRect> monitors);

struct Grab {
    MonitorRect monitor;
    media::RgbImage image;
};

// The chosen monitor's pixels (MIT-SHM, XGetImage when shared memory is not available).
std::expected<Grab, std::string> grab_primary_monitor();

// Hands a grab's pixel buffer back for the next grab (no fresh pages to fault in each time).
void recycle_grab(Grab&& grab);

// The monitor's top-left corner read again; fails when the monitor is gone.
std::expected<std::pair<int, int>, std::string> monitor_origin(const MonitorRect& monitor);

} // namespace tavrin::platform
