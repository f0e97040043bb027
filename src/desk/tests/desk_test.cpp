#include "desk/desk.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(StopFlag, RefusesEveryActionUntilReset) {
    EXPECT_FALSE(desk::set_stop(true));
    EXPECT_TRUE(desk::is_stopped());
    // Set twice: still set, the old value says so.
    EXPECT_TRUE(desk::set_stop(true));
    for (const char* name :
         {"screenshot", "zoom", "wait", "left_click", "type", "key", "cursor_position", "frobnicate"}) {
        auto a = desk::act(name, nlohmann::json::object());
        ASSERT_FALSE(a.has_value()) << name;
        EXPECT_EQ(a.error(), "stopped by user") << name;
    }
    EXPECT_TRUE(desk::set_stop(false));
    EXPECT_FALSE(desk::is_stopped());
}
