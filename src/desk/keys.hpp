// Key names and combinations as the agent writes them ("enter", "ctrl+shift+t").
#pragma once

#include "platform/input.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::desk {

using platform::Key;

std::expected<Key, std::string> parse_key_name(std::string_view text);
// Keys in text order, or the first error; empty parts are skipped ("ctrl++c").
std::expected<std::vector<Key>, std::string> parse_key_combo(std::string_view text);

} // namespace tavrin::desk
