// When a page's request to drag its window may begin a move.
#pragma once

#include <cstdint>

namespace tavrin::framework {

// The primary button in a pointer state mask as X11 and GDK report it (Button1Mask).
inline constexpr std::uint32_t POINTER_BUTTON1 = 1u << 8;

// A move follows the pointer only while the primary button that pressed the page is held. Once it
// is up (a quick flick released before the page's request arrived) the page has seen the release,
// and a move begun then would carry the window on the bare pointer until the next press, which the
// window manager takes to end it. Other buttons and modifiers (Num Lock) do not matter.
bool move_may_begin(std::uint32_t pointer_state);

} // namespace tavrin::framework
