/*
 * Turns one grab of the monitor into a base64 JPEG, scaled for the whole screen or cropped and
 * resized for a region. A whole-screen shot also stores its scale and the monitor's origin in the
 * GeometryStore, and a later zoom reads that scale back to plan its crop, so the order of calls
 * matters. On both paths the grab goes back to the Grabber whether or not the encoding worked.
 */
#include "desk/capture.hpp"

#include "media/base64.hpp"
#include "media/image.hpp"

namespace tavrin::desk {

nlohmann::json shot_to_json(const Shot& shot) {
    return nlohmann::json{{"data", shot.data}, {"width", shot.width}, {"height", shot.height}};
}

namespace {
class ScreenGrabber final : public Grabber {
  public:
    std::expected<platform::Grab, std::string> grab() override { return platform::grab_primary_monitor(); }
    std::expected<std::pair<int, int>, std::string> origin(const platform::MonitorRect& m) override {
        return platform::monitor_origin(m);
    }
    void recycle(platform::Grab&& g) override { platform::recycle_grab(std::move(g)); }
};

// Resampled to w x h (a plain copy when the sizes agree) and encoded.
std::expected<Shot, std::string> encode(const media::RgbImage& img, std::uint32_t w, std::uint32_t h) {
    auto jpeg = media::encode_jpeg_resized(img, w, h, JPEG_QUALITY);
    if (!jpeg) return std::unexpected(jpeg.error());
    return Shot{media::base64_encode(*jpeg), w, h};
}
} // namespace

std::unique_ptr<Grabber> make_screen_grabber() {
    return std::make_unique<ScreenGrabber>();
}

std::expected<Shot, std::string> capture_screen(const std::optional<Region>& region, Grabber& grabber,
                                                GeometryStore& geometry) {
    auto grab = grabber.grab();
    if (!grab) return std::unexpected(grab.error());
    // Copied out now because recycle() takes the grab by move, and m is still needed for the
    // origin after that.
    const platform::MonitorRect m = grab->monitor;
    const std::uint32_t w = grab->image.width, h = grab->image.height;

    if (!region) {
        double s = whole_screen_scale(w, h);
        auto [ow, oh] = whole_screen_size(w, h);
        // A scale of 1 or more keeps the grab's own size, so a small screen is not enlarged.
        auto shot = s < 1 ? encode(grab->image, ow, oh) : encode(grab->image, w, h);
        grabber.recycle(std::move(*grab));
        if (!shot) return shot;
        // Only a made shot moves where later clicks land; a failed re-read keeps the first origin.
        CaptureGeometry g{s, m.x, m.y};
        if (auto o = grabber.origin(m)) {
            g.origin_x = o->first;
            g.origin_y = o->second;
        }
        geometry.set(g);
        return shot;
    }

    const double r[4] = {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
    ZoomPlan p = zoom_plan(r, geometry.get().scale, w, h);
    media::RgbImage part = media::crop(grab->image, p.crop_x, p.crop_y, p.crop_w, p.crop_h);
    // The encode below reads only part, so the full grab can go back first.
    grabber.recycle(std::move(*grab));
    return encode(part, p.out_w, p.out_h);
}

} // namespace tavrin::desk
