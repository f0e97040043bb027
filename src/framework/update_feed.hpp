// What a feed offers: versions compared numerically, the feed read for this machine's platform,
// and which addresses an update may come from. No network here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::framework {

using Version = std::array<std::uint64_t, 3>;

// "MAJOR.MINOR.PATCH", digits only; anything else is no version.
std::optional<Version> parse_version(std::string_view text);

struct Update {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string url;       // of the package
    std::string signature; // base64 of the whole signature file
};

// "linux-" + the machine ("linux-x86_64").
std::string platform_key();

// The feed's update for `platform` when its version is newer than `current`; none when the feed
// has no entry for the platform or offers an equal or lower version. A feed that is not the
// documented shape, or an entry whose address may not be used, is an error.
std::expected<std::optional<Update>, std::string> read_feed(std::string_view text, std::string_view current,
                                                            std::string_view platform);

// https, or http to a loopback host (the local backend); nothing else.
std::expected<void, std::string> check_update_url(std::string_view url);

inline constexpr std::size_t MAX_FEED_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_PACKAGE_BYTES = 256 * 1024 * 1024;

} // namespace tavrin::framework
