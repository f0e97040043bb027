#include "framework/shortcut.hpp"

#include <cctype>

namespace tavrin::framework {

namespace {
// The identifier is derived from modifiers and key only, so equal combinations get equal ids.
std::uint32_t derive_id(std::uint32_t modifiers, char key) {
    std::uint32_t h = 2166136261u;
    for (std::uint32_t part : {modifiers, static_cast<std::uint32_t>(static_cast<unsigned char>(key))}) {
        for (int i = 0; i < 4; ++i) {
            h ^= (part >> (8 * i)) & 0xffu;
            h *= 16777619u;
        }
    }
    return h;
}
} // namespace

Shortcut Shortcut::make(std::uint32_t modifiers, char key) {
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    return Shortcut{modifiers, k, derive_id(modifiers, k)};
}

std::string shortcut_text(const Shortcut& s) {
    std::string out;
    if (s.modifiers & MOD_CONTROL) out += "ctrl+";
    if (s.modifiers & MOD_ALT) out += "alt+";
    if (s.modifiers & MOD_SHIFT) out += "shift+";
    if (s.modifiers & MOD_SUPER) out += "super+";
    out += s.key;
    return out;
}

} // namespace tavrin::framework
