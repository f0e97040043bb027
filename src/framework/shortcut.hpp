// A global key combination and the events the global-shortcut facility reports for it.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::framework {

enum Modifier : std::uint32_t {
    MOD_SHIFT = 1u << 0,
    MOD_CONTROL = 1u << 1,
    MOD_ALT = 1u << 2,
    MOD_SUPER = 1u << 3,
};

struct Shortcut {
    std::uint32_t modifiers = 0;
    char key = 0; // lower-case letter or digit
    std::uint32_t id = 0;

    static Shortcut make(std::uint32_t modifiers, char key);
    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

// The text of a shortcut, e.g. "ctrl+alt+q".
std::string shortcut_text(const Shortcut& s);

} // namespace tavrin::framework
