#include "desk/keys.hpp"

#include "desk/text.hpp"

#include <glib.h>

#include <utility>

namespace tavrin::desk {

namespace {
using platform::NamedKey;

constexpr std::pair<std::string_view, NamedKey> KEY_NAMES[] = {
    {"enter", NamedKey::enter},
    {"return", NamedKey::enter},
    {"kp_enter", NamedKey::enter},
    {"tab", NamedKey::tab},
    {"space", NamedKey::space},
    {"backspace", NamedKey::backspace},
    {"esc", NamedKey::escape},
    {"escape", NamedKey::escape},
    {"del", NamedKey::del},
    {"delete", NamedKey::del},
    {"insert", NamedKey::insert},
    {"home", NamedKey::home},
    {"end", NamedKey::end},
    {"pageup", NamedKey::page_up},
    {"page_up", NamedKey::page_up},
    {"prior", NamedKey::page_up},
    {"pagedown", NamedKey::page_down},
    {"page_down", NamedKey::page_down},
    {"next", NamedKey::page_down},
    {"up", NamedKey::up},
    {"down", NamedKey::down},
    {"left", NamedKey::left},
    {"right", NamedKey::right},
    {"f1", NamedKey::f1},
    {"f2", NamedKey::f2},
    {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},
    {"f5", NamedKey::f5},
    {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},
    {"f8", NamedKey::f8},
    {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},
    {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
    {"ctrl", NamedKey::control},
    {"control", NamedKey::control},
    {"control_l", NamedKey::control},
    {"control_r", NamedKey::control},
    {"alt", NamedKey::alt},
    {"alt_l", NamedKey::alt},
    {"alt_r", NamedKey::alt},
    {"shift", NamedKey::shift},
    {"shift_l", NamedKey::shift},
    {"shift_r", NamedKey::shift},
    {"win", NamedKey::meta},
    {"cmd", NamedKey::meta},
    {"meta", NamedKey::meta},
    {"super", NamedKey::meta},
    {"super_l", NamedKey::meta},
    {"capslock", NamedKey::caps_lock},
    {"caps_lock", NamedKey::caps_lock},
};

std::string lower(const std::string& s) {
    gchar* l = g_utf8_strdown(s.c_str(), gssize(s.size()));
    std::string out = l ? l : s;
    g_free(l);
    return out;
}
} // namespace

std::expected<Key, std::string> parse_key_name(std::string_view text) {
    std::u32string wide = utf8_to_u32(text);
    std::u32string_view trimmed = trim_white_space(wide);
    std::string name = u32_to_utf8(trimmed);
    std::string low = lower(name);
    for (const auto& [n, k] : KEY_NAMES)
        if (n == low) return Key{k};
    if (trimmed.size() == 1) {
        char32_t c = trimmed.front();
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        return Key{c};
    }
    return std::unexpected("unknown key: " + name);
}

std::expected<std::vector<Key>, std::string> parse_key_combo(std::string_view text) {
    std::vector<Key> keys;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            auto k = parse_key_name(part);
            if (!k) return std::unexpected(k.error());
            if (keys.size() == MAX_COMBO_KEYS) return std::unexpected(TOO_MANY_KEYS);
            keys.push_back(*k);
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return keys;
}

} // namespace tavrin::desk
