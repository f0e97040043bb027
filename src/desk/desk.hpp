// The desk agent's native bodies behind the command dispatcher. Results are values: the error text
// reaches the page unchanged.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::desk {

// Asynchronous bodies: run on the worker pool, never on the main thread.
std::expected<nlohmann::json, std::string> act(std::string_view name, const nlohmann::json& input);
std::expected<nlohmann::json, std::string> screenshot();

// Synchronous bodies: run on the main thread.
std::expected<std::string, std::string> save_file(std::string_view sub, std::string_view name,
                                                  std::string_view data);
std::expected<void, std::string> reveal(std::string_view path);

// The agent's stop flag. set_stop(true) also releases the mouse buttons and keys that the
// executor itself holds, queued to a thread of its own: it returns at once even while a typing
// action holds the input connection. Every write is a sequentially consistent exchange; returns
// the old value.
bool set_stop(bool stopped);
bool is_stopped();

} // namespace tavrin::desk
