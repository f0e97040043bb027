// The page's bridge, injected at document start into our own pages only. Its object on `window`
// and the script-message handler it posts to are named by the configuration (AppNames).
#pragma once

#include "framework/types.hpp"

#include <string>
#include <string_view>

namespace tavrin::framework {

// `label` and `key` are embedded as JSON strings.
std::string bridge_script(const AppNames& names, std::string_view label, std::string_view key);

// The script that hands one event to the page's listeners.
std::string dispatch_script(const AppNames& names, std::string_view event, std::string_view payload_json);

} // namespace tavrin::framework
