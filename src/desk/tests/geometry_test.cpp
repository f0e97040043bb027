#include "desk/geometry.hpp"

#include <gtest/gtest.h>

using namespace tavrin::desk;
using nlohmann::json;

struct PointCase {
    json value;
    CaptureGeometry g;
    std::optional<std::pair<int, int>> want;
};

class ScreenPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(ScreenPoints, Map) {
    auto p = to_screen_point(GetParam().value, GetParam().g);
    if (!GetParam().want) {
        EXPECT_FALSE(p.has_value());
        return;
    }
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->first, GetParam().want->first);
    EXPECT_EQ(p->second, GetParam().want->second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenPoints,
    ::testing::Values(
        PointCase{json::array({640, 360}), {2.0 / 3.0, 0, 0}, std::pair{960, 540}},
        PointCase{json::array({0, 0}), {2.0 / 3.0, -1920, 0}, std::pair{-1920, 0}},
        PointCase{json::array({640, 360}), {2.0 / 3.0, -1920, -200}, std::pair{-960, 340}},
        PointCase{json::array({5, 7}), {}, std::pair{5, 7}},
        PointCase{json::array({10, 20, 99}), {}, std::pair{10, 20}},
        PointCase{json::array({10.6, -0.5}), {}, std::pair{11, -1}},
        PointCase{json::array({1}), {}, std::nullopt}, PointCase{json("10,20"), {}, std::nullopt},
        PointCase{json::object({{"x", 1}, {"y", 2}}), {}, std::nullopt},
        PointCase{json::array({10, "20"}), {}, std::nullopt}, PointCase{json(nullptr), {}, std::nullopt},
        // Far outside the 32-bit range: saturated, not wrapped.
        PointCase{json::array({1e12, -1e12}), {1.0, 0, 0}, std::pair{2147483647, -2147483647 - 1}},
        PointCase{json::array({2147483647.0, 0}), {1.0, 100, 0}, std::pair{2147483647, 0}}));

TEST(CursorText, InverseMapping) {
    EXPECT_EQ(cursor_position_text(1281, 720, {0.5, 0, 0}), "[641, 360]");
    EXPECT_EQ(cursor_position_text(960, 540, {2.0 / 3.0, 0, 0}), "[640, 360]");
    EXPECT_EQ(cursor_position_text(-1920, 0, {2.0 / 3.0, -1920, 0}), "[0, 0]");
    // Rounds to minus zero: a minus sign and 0.
    EXPECT_EQ(cursor_position_text(-1, 0, {0.4, 0, 0}), "[-0, 0]");
}

TEST(WholeScreen, ScaleAndSize) {
    EXPECT_DOUBLE_EQ(whole_screen_scale(1920, 1080), 2.0 / 3.0);
    EXPECT_EQ(whole_screen_size(1920, 1080), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
    EXPECT_EQ(whole_screen_size(1280, 1024), (std::pair<std::uint32_t, std::uint32_t>{1280, 1024}));
    EXPECT_EQ(whole_screen_size(1024, 768), (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
    EXPECT_DOUBLE_EQ(whole_screen_scale(1024, 768), 1.0);
    EXPECT_EQ(whole_screen_size(2560, 1440), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
}

struct ZoomCase {
    std::array<double, 4> region;
    double s;
    std::uint32_t w, h;
    ZoomPlan want;
};

class Zooms : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(Zooms, Plan) {
    const auto& c = GetParam();
    const double r[4] = {c.region[0], c.region[1], c.region[2], c.region[3]};
    ZoomPlan p = zoom_plan(r, c.s, c.w, c.h);
    EXPECT_EQ(p.crop_x, c.want.crop_x);
    EXPECT_EQ(p.crop_y, c.want.crop_y);
    EXPECT_EQ(p.crop_w, c.want.crop_w);
    EXPECT_EQ(p.crop_h, c.want.crop_h);
    EXPECT_EQ(p.out_w, c.want.out_w);
    EXPECT_EQ(p.out_h, c.want.out_h);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Zooms,
    ::testing::Values(
        // 1920 x 1080 at s = 2/3, [0, 0, 64, 36]: 96 x 54 magnified 13.33 to 1280 x 720.
        ZoomCase{{0, 0, 64, 36}, 2.0 / 3.0, 1920, 1080, {0, 0, 96, 54, 1280, 720}},
        // Degenerate region at s = 1 on 1280 x 1024: 8 x 8 by 128.
        ZoomCase{{100, 100, 100, 100}, 1.0, 1280, 1024, {100, 100, 8, 8, 1024, 1024}},
        // Corners in reverse order: the same.
        ZoomCase{{64, 36, 0, 0}, 2.0 / 3.0, 1920, 1080, {0, 0, 96, 54, 1280, 720}},
        // Past the right edge: cut at the edge before the factor (1900..1920 = 20 px wide).
        ZoomCase{{1900, 0, 2000, 50}, 1.0, 1920, 1080, {1900, 0, 20, 50, 288, 720}},
        // Wholly outside: empty crop, 1 x 1 out.
        ZoomCase{{3000, 3000, 3100, 3100}, 1.0, 1920, 1080, {1920, 1080, 0, 0, 1, 1}}));
