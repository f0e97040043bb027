#include "framework/bridge_message.hpp"

#include <algorithm>

namespace tavrin::framework {

int json_nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
            break;
        case ']':
        case '}':
            // more closing than opening is the parser's error to report
            depth = std::max(depth - 1, 0);
            break;
        default:
            break;
        }
    }
    return deepest;
}

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text) {
    if (text.size() > MAX_BRIDGE_MESSAGE_BYTES)
        return std::unexpected("message too large: " + std::to_string(text.size()) + " bytes, at most " +
                               std::to_string(MAX_BRIDGE_MESSAGE_BYTES));
    if (json_nesting_depth(text, MAX_BRIDGE_ARGS_DEPTH + 1) > MAX_BRIDGE_ARGS_DEPTH + 1)
        return std::unexpected("message nested too deep: args may nest " +
                               std::to_string(MAX_BRIDGE_ARGS_DEPTH) + " levels at most");
    try {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return std::unexpected(std::string("message is not JSON"));
        if (!parsed.is_object()) return std::unexpected(std::string("message is not a JSON object"));
        auto key = parsed.find("key");
        if (key == parsed.end() || !key->is_string())
            return std::unexpected(std::string("message key is missing or not a text"));
        auto cmd = parsed.find("cmd");
        if (cmd == parsed.end() || !cmd->is_string())
            return std::unexpected(std::string("message cmd is missing or not a text"));
        BridgeMessage out{key->get<std::string>(), cmd->get<std::string>()};
        if (auto args = parsed.find("args"); args != parsed.end()) out.args = std::move(*args);
        return out;
    } catch (const std::exception& e) {
        // out of memory, or a fault of ours: still only a refused message
        return std::unexpected(std::string("message unreadable: ") + e.what());
    }
}

} // namespace tavrin::framework
