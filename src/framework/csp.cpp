#include "framework/types.hpp"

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

} // namespace tavrin::framework
