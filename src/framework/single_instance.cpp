#include "framework/single_instance.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::framework {

std::string encode_notice(const SecondStart& notice) {
    nlohmann::json j{{"args", notice.args}, {"cwd", notice.cwd}};
    // invalid UTF-8 in an argument is replaced rather than refused
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::expected<SecondStart, std::string> decode_notice(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("second start: not a JSON object");
    auto args = j.find("args");
    auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array()) return std::unexpected("second start: no argument list");
    SecondStart out;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::unexpected("second start: an argument is not a text");
        out.args.push_back(a.get<std::string>());
    }
    if (cwd != j.end() && cwd->is_string()) out.cwd = cwd->get<std::string>();
    return out;
}

std::string instance_socket_path(std::string_view runtime_dir, std::string_view app_id) {
    std::string dir(runtime_dir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + std::string(app_id) + ".instance";
}

} // namespace tavrin::framework
