#include "media/base64.hpp"

#include <array>

namespace tavrin::media {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_values() {
    std::array<int, 256> v{};
    for (auto& x : v)
        x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(ALPHABET[i])] = i;
    return v;
}
constexpr auto VALUES = make_values();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
    return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}
} // namespace

std::string base64_encode(std::span<const std::uint8_t> b) {
    std::string out;
    out.resize((b.size() + 2) / 3 * 4);
    std::size_t i = 0, o = 0;
    for (; i + 3 <= b.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(b[i]) << 16) | (std::uint32_t(b[i + 1]) << 8) | b[i + 2];
        out[o++] = ALPHABET[v >> 18];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = ALPHABET[(v >> 6) & 63];
        out[o++] = ALPHABET[v & 63];
    }
    if (std::size_t rest = b.size() - i) {
        std::uint32_t v = std::uint32_t(b[i]) << 16;
        if (rest == 2) v |= std::uint32_t(b[i + 1]) << 8;
        out[o++] = ALPHABET[v >> 18];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c != '=' && VALUES[c] < 0) return std::unexpected(symbol_error("Invalid symbol ", c, i));
    }
    if (t.size() % 4 != 0) return std::unexpected("Invalid input length: " + std::to_string(t.size()));
    // Padding: only at the very end, one or two, never a whole quad.
    std::size_t pad = 0;
    while (pad < t.size() && t[t.size() - 1 - pad] == '=')
        ++pad;
    if (pad > 2 || t.find('=') < t.size() - pad) return std::unexpected(std::string("Invalid padding"));
    std::size_t symbols = t.size() - pad;
    if (pad > 0) {
        std::size_t last = symbols - 1;
        int v = VALUES[static_cast<unsigned char>(t[last])];
        int unused = pad == 2 ? 0x0f : 0x03;
        if (v & unused)
            return std::unexpected(
                symbol_error("Invalid last symbol ", static_cast<unsigned char>(t[last]), last));
    }
    std::vector<std::uint8_t> out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | std::uint32_t(VALUES[static_cast<unsigned char>(t[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

} // namespace tavrin::media
