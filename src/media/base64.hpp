// Standard base64 (A-Z a-z 0-9 + /) with "=" padding, no line breaks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::media {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: padding required and canonical, no white space. The error texts reach the page.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

} // namespace tavrin::media
