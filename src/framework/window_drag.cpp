#include "framework/window_drag.hpp"

namespace tavrin::framework {

bool move_may_begin(std::uint32_t pointer_state) {
    return (pointer_state & POINTER_BUTTON1) != 0;
}

} // namespace tavrin::framework
