// Screenshots: the whole primary monitor or a zoomed region of it, as base64 JPEG.
#pragma once

#include "desk/geometry.hpp"
#include "platform/capture.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>

namespace tavrin::desk {

struct Shot {
    std::string data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

nlohmann::json shot_to_json(const Shot& shot);

// The pixels' source: the X server in the program, a fixed picture in tests.
class Grabber {
  public:
    virtual ~Grabber() = default;
    virtual std::expected<platform::Grab, std::string> grab() = 0;
    virtual std::expected<std::pair<int, int>, std::string> origin(const platform::MonitorRect& m) = 0;
    // The grab is done with; its buffers may serve the next one.
    virtual void recycle(platform::Grab&&) {}
};

std::unique_ptr<Grabber> make_screen_grabber();

using Region = std::array<double, 4>;

// Whole screen (no region): stores the new geometry only once the shot is made. A zoom only reads
// the stored scale.
std::expected<Shot, std::string> capture_screen(const std::optional<Region>& region, Grabber& grabber,
                                                GeometryStore& geometry);

} // namespace tavrin::desk
