// Serving the embedded interface files: lookup by request path, Content-Type by extension, and
// brotli decompression of the stored bytes.
#pragma once

#include "framework/types.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

struct Served {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// "app://app/index.html?x#y" -> "/index.html"; "app://app/" -> "/index.html".
std::string request_path(std::string_view uri);

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

std::string content_type_for(std::string_view path);

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedFile& file);

// The whole answer for one request: 200 with the file, or 404 with a short text.
Served serve(std::span<const EmbeddedFile> files, std::string_view uri);

} // namespace tavrin::framework
