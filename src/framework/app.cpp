#include "framework/app.hpp"

namespace tavrin::framework {

std::string missing_arg_text(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_arg_text(std::string_view command, std::string_view key, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
           std::string(expected);
}

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

namespace {
const nlohmann::json* find_arg(const Invoke& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    // a null value counts as missing, as a page that passes `undefined` sends nothing
    if (it == call.args.end() || it->is_null()) return nullptr;
    return &*it;
}
} // namespace

std::expected<std::string, std::string> arg_string(const Invoke& call, std::string_view key) {
    const auto* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_arg_text(call.name, key));
    if (!v->is_string()) return std::unexpected(wrong_arg_text(call.name, key, "a string"));
    return v->get<std::string>();
}

std::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key) {
    const auto* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_arg_text(call.name, key));
    if (!v->is_boolean()) return std::unexpected(wrong_arg_text(call.name, key, "a boolean"));
    return v->get<bool>();
}

std::expected<double, std::string> arg_number(const Invoke& call, std::string_view key) {
    const auto* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_arg_text(call.name, key));
    if (!v->is_number()) return std::unexpected(wrong_arg_text(call.name, key, "a number"));
    return v->get<double>();
}

std::expected<nlohmann::json, std::string> arg_value(const Invoke& call, std::string_view key) {
    const auto* v = find_arg(call, key);
    if (!v) return std::unexpected(missing_arg_text(call.name, key));
    return *v;
}

} // namespace tavrin::framework
