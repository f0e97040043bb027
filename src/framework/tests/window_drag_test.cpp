/*
 * Checks move_may_begin against a table of X11 state masks: the answer must follow the primary
 * button's bit alone, whatever lock, modifier or other button bits are set beside it.
 */
#include "framework/window_drag.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace tavrin::framework;

namespace {

// Bits of the X11 state mask besides the primary button.
constexpr std::uint32_t SHIFT = 1u << 0;
constexpr std::uint32_t CAPS_LOCK = 1u << 1;
constexpr std::uint32_t NUM_LOCK = 1u << 4; // Mod2 on most layouts
constexpr std::uint32_t BUTTON3 = 1u << 10;

TEST(WindowDrag, AMoveBeginsOnlyWhileThePrimaryButtonIsHeld) {
    const struct {
        const char* what;
        std::uint32_t state;
        bool begins;
    } cases[] = {
        {"the press still held", POINTER_BUTTON1, true},
        {"held with Num Lock on", POINTER_BUTTON1 | NUM_LOCK, true},
        {"held with Caps Lock and Shift", POINTER_BUTTON1 | CAPS_LOCK | SHIFT, true},
        {"held with the right button too", POINTER_BUTTON1 | BUTTON3, true},
        {"released before the request arrived", 0, false},
        {"released, Num Lock on", NUM_LOCK, false},
        {"only the right button held", BUTTON3, false},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row, named by its text.
    for (const auto& c : cases)
        EXPECT_EQ(move_may_begin(c.state), c.begins) << c.what;
}

} // namespace
