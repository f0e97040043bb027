#include "framework/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavrin::framework {

std::string request_path(std::string_view uri) {
    auto scheme = uri.find("://");
    std::string_view rest = scheme == std::string_view::npos ? uri : uri.substr(scheme + 3);
    auto slash = rest.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    std::string out(path.empty() ? "/" : path);
    if (out.back() == '/') out += "index.html";
    return out;
}

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".onnx", "application/octet-stream"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext;
        for (char c : path.substr(dot))
            ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (const auto& [e, t] : types)
            if (e == ext) return std::string(t);
    }
    return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedFile& file) {
    std::vector<std::uint8_t> out(file.size);
    size_t out_size = out.size();
    if (file.size == 0) return out;
    auto r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &out_size, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size)
        return std::unexpected("embedded file " + std::string(file.path) + " is damaged");
    return out;
}

Served serve(std::span<const EmbeddedFile> files, std::string_view uri) {
    const std::string path = request_path(uri);
    const EmbeddedFile* f = find_embedded(files, path);
    if (!f) {
        std::string text = "not found: " + path;
        return Served{404, "text/plain; charset=utf-8", {text.begin(), text.end()}};
    }
    auto body = decompress(*f);
    if (!body) {
        std::string text = body.error();
        return Served{500, "text/plain; charset=utf-8", {text.begin(), text.end()}};
    }
    return Served{200, content_type_for(path), std::move(*body)};
}

} // namespace tavrin::framework
