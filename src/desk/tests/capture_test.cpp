#include "desk/capture.hpp"
#include "media/base64.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

using namespace tavrin::desk;
using tavrin::media::RgbImage;
using tavrin::platform::Grab;
using tavrin::platform::MonitorRect;

namespace {
class FakeGrabber final : public Grabber {
  public:
    MonitorRect monitor;
    std::optional<std::pair<int, int>> reread;
    std::string fail;
    std::uint8_t shade = 200;
    bool halves = false; // left half red, right half blue

    std::expected<Grab, std::string> grab() override {
        if (!fail.empty()) return std::unexpected(fail);
        RgbImage img(monitor.width, monitor.height);
        std::fill(img.pixels.begin(), img.pixels.end(), shade);
        if (halves)
            for (std::size_t i = 0; i < img.pixels.size() / 3; ++i) {
                bool left = i % monitor.width < monitor.width / 2;
                img.pixels[i * 3] = left ? 255 : 0;
                img.pixels[i * 3 + 1] = 0;
                img.pixels[i * 3 + 2] = left ? 0 : 255;
            }
        return Grab{monitor, std::move(img)};
    }
    std::expected<std::pair<int, int>, std::string> origin(const MonitorRect&) override {
        if (reread) return *reread;
        return std::unexpected(std::string("monitor gone"));
    }
};

std::pair<unsigned, unsigned> jpeg_size(const std::string& b64) {
    auto bytes = *tavrin::media::base64_decode(b64);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    std::pair<unsigned, unsigned> out{d.image_width, d.image_height};
    jpeg_destroy_decompress(&d);
    return out;
}
RgbImage decode(const std::string& b64) {
    auto bytes = *tavrin::media::base64_decode(b64);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    RgbImage img(d.output_width, d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &img.pixels[std::size_t(d.output_scanline) * img.width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return img;
}
} // namespace

TEST(CaptureScreen, TheShotShowsTheScreenAtTwoThirds) {
    FakeGrabber g;
    g.monitor = {0, 0, 1920, 1080, false, 1};
    g.halves = true;
    GeometryStore geo;
    auto shot = capture_screen(std::nullopt, g, geo);
    ASSERT_TRUE(shot) << shot.error();
    RgbImage img = decode(shot->data);
    ASSERT_EQ(img.width, 1280u);
    ASSERT_EQ(img.height, 720u);
    auto near = [&](std::uint32_t x, std::uint32_t y, int r, int b) {
        const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
        return std::abs(p[0] - r) <= 12 && p[1] <= 12 && std::abs(p[2] - b) <= 12;
    };
    // The edge at monitor column 960 lies at screenshot column 640.
    for (std::uint32_t y : {0u, 360u, 719u}) {
        EXPECT_TRUE(near(0, y, 255, 0));
        EXPECT_TRUE(near(630, y, 255, 0));
        EXPECT_TRUE(near(650, y, 0, 255));
        EXPECT_TRUE(near(1279, y, 0, 255));
    }
}

TEST(CaptureScreen, FullHdBecomesTwoThirds) {
    FakeGrabber g;
    g.monitor = {0, 0, 1920, 1080, false, 1};
    g.reread = std::pair{0, 0};
    GeometryStore geo;
    auto shot = capture_screen(std::nullopt, g, geo);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, 1280u);
    EXPECT_EQ(shot->height, 720u);
    EXPECT_EQ(jpeg_size(shot->data), (std::pair<unsigned, unsigned>{1280, 720}));
    EXPECT_DOUBLE_EQ(geo.get().scale, 2.0 / 3.0);
    auto p = to_screen_point(nlohmann::json::array({640, 360}), geo.get());
    EXPECT_EQ(*p, (std::pair<std::int32_t, std::int32_t>{960, 540}));
}

TEST(CaptureScreen, SmallScreensAreNotEnlarged) {
    for (auto [w, h] : {std::pair{1280u, 1024u}, std::pair{1024u, 768u}}) {
        FakeGrabber g;
        g.monitor = {0, 0, w, h, true, 1};
        g.reread = std::pair{0, 0};
        GeometryStore geo;
        auto shot = capture_screen(std::nullopt, g, geo);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->width, w);
        EXPECT_EQ(shot->height, h);
        EXPECT_DOUBLE_EQ(geo.get().scale, 1.0);
    }
}

TEST(CaptureScreen, StoresTheReReadOriginOrKeepsTheFirst) {
    FakeGrabber g;
    g.monitor = {1920, 40, 640, 480, true, 7};
    GeometryStore geo;
    g.reread = std::pair{1930, 50};
    ASSERT_TRUE(capture_screen(std::nullopt, g, geo));
    EXPECT_EQ(geo.get().origin_x, 1930);
    EXPECT_EQ(geo.get().origin_y, 50);
    // The re-read fails: the origin measured for the grab stays.
    g.reread.reset();
    ASSERT_TRUE(capture_screen(std::nullopt, g, geo));
    EXPECT_EQ(geo.get().origin_x, 1920);
    EXPECT_EQ(geo.get().origin_y, 40);
}

TEST(CaptureScreen, AFailedCaptureLeavesTheGeometry) {
    FakeGrabber g;
    g.fail = "no monitor";
    GeometryStore geo;
    geo.set({0.5, 10, 20});
    auto shot = capture_screen(std::nullopt, g, geo);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), "no monitor");
    EXPECT_EQ(geo.get().scale, 0.5);
    EXPECT_EQ(geo.get().origin_x, 10);
    // The encoder refusing (a monitor taller than JPEG allows) changes nothing either.
    FakeGrabber tall;
    tall.monitor = {0, 0, 1, 70000, true, 1};
    tall.reread = std::pair{0, 0};
    auto big = capture_screen(std::nullopt, tall, geo);
    EXPECT_FALSE(big);
    EXPECT_EQ(geo.get().scale, 0.5);
}

TEST(CaptureScreen, ZoomReadsTheScaleAndLeavesTheGeometry) {
    FakeGrabber g;
    g.monitor = {0, 0, 1920, 1080, false, 1};
    g.reread = std::pair{0, 0};
    GeometryStore geo;
    ASSERT_TRUE(capture_screen(std::nullopt, g, geo));
    auto before = geo.get();
    auto zoom = capture_screen(Region{0, 0, 64, 36}, g, geo);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->width, 1280u);
    EXPECT_EQ(zoom->height, 720u);
    EXPECT_EQ(geo.get().scale, before.scale);
    // Wholly outside: a black image of at least 1 x 1.
    auto outside = capture_screen(Region{5000, 5000, 5100, 5100}, g, geo);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->width, 1u);
    EXPECT_EQ(outside->height, 1u);
}
