// The notice a second start hands to the running instance, and its framing on the Unix socket used
// when no session bus is reachable: one JSON line {"args": [...], "cwd": "..."}.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

struct SecondStart {
    std::vector<std::string> args; // program path first
    std::string cwd;
    bool operator==(const SecondStart&) const = default;
};

std::string encode_notice(const SecondStart& notice); // ends with '\n'
std::expected<SecondStart, std::string> decode_notice(std::string_view line);

// $XDG_RUNTIME_DIR/<app id>.instance (GLib's runtime dir falls back to the cache dir).
std::string instance_socket_path(std::string_view runtime_dir, std::string_view app_id);

} // namespace tavrin::framework
