// Reading one message a page posts to the bridge: `{"key": text, "cmd": text, "args": any}` as JSON
// text. Anything of another shape is refused with a plain reason, never an exception.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tavrin::framework {

// The largest legitimate message is a saved file of 30 MiB as base64 (40 MiB); the rest is room.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_BYTES = 48u << 20;
// How deep `args` may nest; the message object around it adds one level.
inline constexpr int MAX_BRIDGE_ARGS_DEPTH = 64;

struct BridgeMessage {
    std::string key;
    std::string cmd;
    nlohmann::json args = nlohmann::json::object(); // an object when the message has none
};

// How deep arrays and objects nest in a JSON text, counted without building anything and without
// recursion; stops counting once past `limit` (so a hostile text costs one pass at most).
int json_nesting_depth(std::string_view text, int limit);

// The message, or why it is refused. Size and nesting are checked before the text is parsed: the
// parser and every later copy of `args` recurse once per level.
std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text);

} // namespace tavrin::framework
