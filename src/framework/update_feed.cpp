/*
 * Turns the text of an update feed into an offer, no offer or an error. read_feed parses the JSON,
 * compares versions through parse_version and passes the download address through check_update_url
 * before it builds an Update. Nothing here downloads or verifies a signature; the signature text
 * is only handed on.
 */
#include "framework/update_feed.hpp"

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavrin::framework {

std::optional<Version> parse_version(std::string_view text) {
    Version v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Each part but the last ends at a dot; the last takes all the remaining text, so a suffix
        // such as "-beta" or a surplus dot fails the digit check.
        std::size_t end = i + 1 < v.size() ? text.find('.') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view part = text.substr(0, end);
        // At most nine digits keeps a part at or below 999999999, which fits 32 bits, so the
        // from_chars result is not checked.
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::from_chars(part.data(), part.data() + part.size(), v[i]);
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return v;
}

std::string platform_key() {
    utsname u{};
    if (uname(&u) != 0) return "linux-unknown";
    return std::string("linux-") + u.machine;
}

std::expected<void, std::string> check_update_url(std::string_view url) {
    std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.starts_with("https://") && url.size() > 8) return {};
    if (lower.starts_with("http://")) {
        std::string_view rest = url.substr(7);
        std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        std::string_view name = host;
        if (name.starts_with("[")) {
            // Without a closing bracket, find gives npos, npos + 1 wraps to 0, and the empty name
            // matches no local host.
            name = name.substr(0, name.find(']') + 1);
        } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
            name = name.substr(0, colon);
        }
        if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return {};
    }
    return std::unexpected("an update may only come over https (or http from this machine): " +
                           std::string(url));
}

// An empty optional means the feed was read but offers nothing; an error means it could not be
// used.
std::expected<std::optional<Update>, std::string> read_feed(std::string_view text, std::string_view current,
                                                            std::string_view platform) {
    if (text.size() > MAX_FEED_BYTES) return std::unexpected(std::string("the update feed is too large"));
    auto feed = nlohmann::json::parse(text, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return std::unexpected(std::string("the update feed is not JSON"));
    // A missing or null key gives an empty string; nullopt is kept for a value of another type.
    auto text_of = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return std::string();
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = feed.find("version");
    if (version == feed.end() || !version->is_string())
        return std::unexpected(std::string("the update feed has no version"));
    auto offered = parse_version(version->get<std::string>());
    if (!offered)
        return std::unexpected("the update feed's version is not a version: " + version->get<std::string>());
    auto running = parse_version(current);
    if (!running) return std::unexpected("the running version is not a version: " + std::string(current));
    auto notes = text_of(feed, "notes");
    auto date = text_of(feed, "pub_date");
    if (!notes || !date) return std::unexpected(std::string("the update feed's notes or date are not texts"));

    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return std::unexpected(std::string("the update feed has no platforms"));
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) return std::optional<Update>{};
    // Equal versions count as no update. This comes before the entry's own checks, so a malformed
    // entry is an error only when its version is newer.
    if (*offered <= *running) return std::optional<Update>{};
    if (!entry->is_object()) return std::unexpected(std::string("the update feed's entry is not an object"));
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return std::unexpected(std::string("the update feed's entry needs a url and a signature"));
    if (auto ok = check_update_url(url->get<std::string>()); !ok) return std::unexpected(ok.error());
    return Update{version->get<std::string>(), std::string(current),         *notes, *date,
                  url->get<std::string>(),     signature->get<std::string>()};
}

} // namespace tavrin::framework
