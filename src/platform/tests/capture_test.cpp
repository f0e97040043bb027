/*
 * Checks that choose_monitor returns the index of the primary monitor, falls back to index 0 when
 * none is marked, and yields no value for an empty list.
 */
#include "platform/capture.hpp"

#include <gtest/gtest.h>

using tavrin::platform::choose_monitor;
using tavrin::platform::MonitorRect;

TEST(ChooseMonitor, PrimaryElseFirst) {
    std::vector<MonitorRect> none;
    EXPECT_FALSE(choose_monitor(none).has_value());
    std::vector<MonitorRect> unmarked{{0, 0, 1920, 1080, false, 1}, {1920, 0, 1280, 1024, false, 2}};
    EXPECT_EQ(choose_monitor(unmarked), 0u);
    std::vector<MonitorRect> second{{0, 0, 1920, 1080, false, 1}, {1920, 0, 1280, 1024, true, 2}};
    EXPECT_EQ(choose_monitor(second), 1u);
}
