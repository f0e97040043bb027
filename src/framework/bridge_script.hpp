// The page's bridge, injected at document start into our own pages only.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::framework {

inline constexpr std::string_view BRIDGE_HANDLER = "tavrin";

// `label` and `key` are embedded as JSON strings.
std::string bridge_script(std::string_view label, std::string_view key);

// The script that hands one event to the page's listeners.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

} // namespace tavrin::framework
