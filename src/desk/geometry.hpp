// Where the last whole-screen screenshot lay on the desktop and at which scale, and the arithmetic
// between screenshot pixels and desktop pixels.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::desk {

constexpr std::uint32_t SHOT_MAX_SIDE = 1280;
constexpr double ZOOM_MIN_SPAN = 8;
constexpr double ZOOM_MIN_FACTOR = 0.1;
constexpr int JPEG_QUALITY = 72;

struct CaptureGeometry {
    double scale = 1.0;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
};

// The one stored geometry, written and read as a whole.
class GeometryStore {
  public:
    CaptureGeometry get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(const CaptureGeometry& g) {
        std::lock_guard lock(mutex_);
        value_ = g;
    }

  private:
    mutable std::mutex mutex_;
    CaptureGeometry value_;
};

// Rounding half away from zero; "taken as unsigned": truncated, NaN and negatives 0, saturated.
double round_half_away(double v);
std::uint32_t as_unsigned(double v);

// An agent coordinate ([x, y, ...] with two numbers first) in desktop pixels; none when invalid.
std::optional<std::pair<std::int32_t, std::int32_t>> to_screen_point(const nlohmann::json& value,
                                                                     const CaptureGeometry& g);

// Desktop pixels back to screenshot pixels, as the cursor-position answer writes them ("[640, 360]").
std::string cursor_position_text(std::int32_t x, std::int32_t y, const CaptureGeometry& g);

// Whole-screen scale S and the screenshot size of a W x H monitor.
double whole_screen_scale(std::uint32_t w, std::uint32_t h);
std::pair<std::uint32_t, std::uint32_t> whole_screen_size(std::uint32_t w, std::uint32_t h);

// What a zoom copies out of a W x H capture and how large it comes out.
struct ZoomPlan {
    std::uint32_t crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
    std::uint32_t out_w = 1, out_h = 1;
};
// region: [x0, y0, x1, y1] in screenshot pixels; s: the stored scale.
ZoomPlan zoom_plan(const double (&region)[4], double s, std::uint32_t w, std::uint32_t h);

} // namespace tavrin::desk
