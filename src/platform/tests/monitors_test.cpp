/*
 * Runs toolkit_scale through a table: whole factors come back as doubles, while unset, empty,
 * zero, negative, fractional and non-numeric values give 1.0.
 */
#include "platform/monitors.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Monitors, ToolkitScaleFollowsGdkScaleOnlyWhenItIsAWholeFactor) {
    const std::vector<std::pair<const char*, double>> cases{
        {nullptr, 1.0}, {"", 1.0},   {"1", 1.0},   {"2", 2.0},   {"3", 3.0},
        {"0", 1.0},     {"-2", 1.0}, {"1.5", 1.0}, {"abc", 1.0},
    };
    for (const auto& [env, want] : cases)
        EXPECT_EQ(tavrin::platform::toolkit_scale(env), want) << (env ? env : "(unset)");
}

} // namespace
