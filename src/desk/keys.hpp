// Key names and combinations as the agent writes them ("enter", "ctrl+shift+t").
#pragma once

#include "platform/input.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::desk {

using platform::Key;

// The most keys one combination may hold: more is no combination a person presses, and the stop
// must cut a long one within a key.
constexpr std::size_t MAX_COMBO_KEYS = 16;
inline const std::string TOO_MANY_KEYS = "too many keys";

std::expected<Key, std::string> parse_key_name(std::string_view text);
// Keys in text order, or the first error; empty parts are skipped ("ctrl++c"); more than
// MAX_COMBO_KEYS answer TOO_MANY_KEYS.
std::expected<std::vector<Key>, std::string> parse_key_combo(std::string_view text);

} // namespace tavrin::desk
