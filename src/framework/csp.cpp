#include "framework/types.hpp"

#include <string_view>

namespace tavrin::framework {

std::string join_csp(const std::vector<CspDirective>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources)
            out += " " + s;
    }
    return out;
}

std::string page_origin(const AppNames& names) {
    return names.scheme + "://" + names.host + "/";
}

bool uses_mock_capture(bool automation, const char* capture_value) {
    return automation && !(capture_value && std::string_view(capture_value) == "system");
}

bool asks_cpu_painting(bool has_render_node, const char* cpu_rendering_value) {
    return !has_render_node && cpu_rendering_value == nullptr;
}

} // namespace tavrin::framework
