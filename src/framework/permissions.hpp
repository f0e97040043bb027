// The framework's own page commands ("plugin:<area>|<command>") and who may call them.
#pragma once

#include "framework/types.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::framework {

bool is_framework_command(std::string_view command);

// The permission identifier that grants a framework command, e.g. "window:allow-close" for
// "plugin:window|close"; empty when the command is not one the framework has.
std::string permission_for(std::string_view command);

// Success when one capability names the window label and grants the command; else the refusal.
std::expected<void, std::string> check_framework_command(std::span<const Capability> capabilities,
                                                         std::string_view label, std::string_view command);

} // namespace tavrin::framework
