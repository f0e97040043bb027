#include "framework/permissions.hpp"

#include <algorithm>
#include <array>

namespace tavrin::framework {

namespace {
struct Entry {
    std::string_view command;
    std::string_view permission;
};

// Only the framework commands the pages use exist; each has its own grant.
constexpr std::array<Entry, 10> COMMANDS{{
    {"plugin:window|close", "window:allow-close"},
    {"plugin:window|hide", "window:allow-hide"},
    {"plugin:window|start_dragging", "window:allow-start-dragging"},
    {"plugin:process|restart", "process:allow-restart"},
    {"plugin:updater|check", "updater:allow-check"},
    {"plugin:updater|download", "updater:allow-download"},
    {"plugin:updater|install", "updater:allow-install"},
    {"plugin:updater|download_and_install", "updater:allow-download-and-install"},
    {"plugin:event|emit", "event:default"},
    {"plugin:print|document", "print:default"},
}};
} // namespace

bool is_framework_command(std::string_view command) {
    return command.starts_with("plugin:");
}

std::string permission_for(std::string_view command) {
    for (const auto& e : COMMANDS)
        if (e.command == command) return std::string(e.permission);
    return {};
}

std::expected<void, std::string> check_framework_command(std::span<const Capability> capabilities,
                                                         std::string_view label, std::string_view command) {
    const std::string permission = permission_for(command);
    if (permission.empty()) return std::unexpected("command " + std::string(command) + " not found");
    for (const auto& cap : capabilities) {
        bool window = std::ranges::find(cap.windows, label) != cap.windows.end();
        bool granted = std::ranges::find(cap.permissions, permission) != cap.permissions.end();
        if (window && granted) return {};
    }
    return std::unexpected(std::string(command) + " not allowed on window \"" + std::string(label) + "\"");
}

} // namespace tavrin::framework
