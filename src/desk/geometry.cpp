#include "desk/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrin::desk {

double round_half_away(double v) {
    return std::round(v);
}

std::uint32_t as_unsigned(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

namespace {
std::int64_t clamp_i32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
} // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> to_screen_point(const nlohmann::json& value,
                                                                     const CaptureGeometry& g) {
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    double x = value[0].get<double>(), y = value[1].get<double>();
    // Past the 32-bit range after adding the origin: saturated.
    std::int64_t qx = clamp_i32(round_half_away(x / g.scale));
    std::int64_t qy = clamp_i32(round_half_away(y / g.scale));
    return std::pair{saturate(g.origin_x + qx), saturate(g.origin_y + qy)};
}

std::string cursor_position_text(std::int32_t x, std::int32_t y, const CaptureGeometry& g) {
    // Differences wrap as 32-bit integers would.
    auto dx =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(g.origin_x));
    auto dy =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(g.origin_y));
    double px = round_half_away(double(dx) * g.scale), py = round_half_away(double(dy) * g.scale);
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%.0f, %.0f]", px, py);
    return buf;
}

double whole_screen_scale(std::uint32_t w, std::uint32_t h) {
    std::uint32_t side = std::max(w, h);
    if (side == 0) return 1.0;
    return std::min(double(SHOT_MAX_SIDE) / double(side), 1.0);
}

std::pair<std::uint32_t, std::uint32_t> whole_screen_size(std::uint32_t w, std::uint32_t h) {
    double s = whole_screen_scale(w, h);
    if (s >= 1) return {w, h};
    return {as_unsigned(round_half_away(w * s)), as_unsigned(round_half_away(h * s))};
}

ZoomPlan zoom_plan(const double (&r)[4], double s, std::uint32_t w, std::uint32_t h) {
    const double W = w, H = h;
    double left = std::fmax(std::fmin(r[0], r[2]) / s, 0);
    double top = std::fmax(std::fmin(r[1], r[3]) / s, 0);
    double rw = std::fmin(W - left, std::fmax(std::abs(r[2] - r[0]) / s, ZOOM_MIN_SPAN));
    double rh = std::fmin(H - top, std::fmax(std::abs(r[3] - r[1]) / s, ZOOM_MIN_SPAN));
    ZoomPlan p;
    p.crop_x = std::min(as_unsigned(left), w);
    p.crop_y = std::min(as_unsigned(top), h);
    p.crop_w = std::min(as_unsigned(rw), w - p.crop_x);
    p.crop_h = std::min(as_unsigned(rh), h - p.crop_y);
    double S = whole_screen_scale(w, h);
    double factor =
        std::fmax(std::fmin(std::fmin(double(SHOT_MAX_SIDE) / std::fmax(rw, rh), W * S / rw), H * S / rh),
                  ZOOM_MIN_FACTOR);
    p.out_w = std::max(as_unsigned(round_half_away(rw * factor)), 1u);
    p.out_h = std::max(as_unsigned(round_half_away(rh * factor)), 1u);
    return p;
}

} // namespace tavrin::desk
