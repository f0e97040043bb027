// Placeholder bodies until the desk agent is built; replaced by the real executor.
#include "desk/desk.hpp"

#include <atomic>

namespace tavrin::desk {
namespace {
std::atomic<bool> g_stop{false};
}

std::expected<nlohmann::json, std::string> act(std::string_view, const nlohmann::json&) {
    if (g_stop.load()) return std::unexpected(std::string("stopped by user"));
    return std::unexpected(std::string("not available"));
}
std::expected<nlohmann::json, std::string> screenshot() {
    return std::unexpected(std::string("not available"));
}
std::expected<std::string, std::string> save_file(std::string_view, std::string_view, std::string_view) {
    return std::unexpected(std::string("not available"));
}
std::expected<void, std::string> reveal(std::string_view) {
    return std::unexpected(std::string("outside Tavrin folder"));
}
bool set_stop(bool stopped) { return g_stop.exchange(stopped, std::memory_order_seq_cst); }
bool is_stopped() { return g_stop.load(std::memory_order_seq_cst); }

} // namespace tavrin::desk
