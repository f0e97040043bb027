#include "framework/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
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

bool is_hashed_asset(std::string_view path) {
    constexpr std::string_view dir = "/assets/";
    constexpr std::size_t hash_length = 8; // Vite's default [hash]: base64url letters, '-' and '_' too
    if (!path.starts_with(dir)) return false;
    const std::string_view name = path.substr(dir.size());
    const auto dot = name.rfind('.');
    if (name.find('/') != std::string_view::npos || dot == std::string_view::npos || dot < hash_length + 2)
        return false;
    const std::string_view stem = name.substr(0, dot);
    if (stem[stem.size() - hash_length - 1] != '-') return false;
    for (char c : stem.substr(stem.size() - hash_length))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

std::string cache_control_for(std::string_view path) {
    return is_hashed_asset(path) ? "public, max-age=31536000, immutable" : "no-cache";
}

std::vector<std::string> named_assets(std::string_view html) {
    std::vector<std::string> out;
    for (std::string_view attribute : {"src=\"", "href=\""}) {
        for (auto at = html.find(attribute); at != std::string_view::npos;
             at = html.find(attribute, at + 1)) {
            // the attribute itself, not the end of a longer name (data-src="...")
            if (at > 0 && html[at - 1] != ' ' && html[at - 1] != '\n' && html[at - 1] != '\t') continue;
            const auto begin = at + attribute.size();
            const auto end = html.find('"', begin);
            if (end == std::string_view::npos) break;
            std::string path(html.substr(begin, end - begin));
            if (path.starts_with("/assets/") && std::ranges::find(out, path) == out.end())
                out.push_back(path);
        }
    }
    // the page's order: a script named before its stylesheet is wanted first
    std::ranges::sort(out, {}, [&](const std::string& p) { return html.find("\"" + p + "\""); });
    return out;
}

namespace {

std::string damaged(const EmbeddedFile& file) {
    return "embedded file " + std::string(file.path) + " is damaged";
}

} // namespace

std::expected<Bytes, std::string> decompress(const EmbeddedFile& file) {
    if (file.encoding == Stored::raw) {
        if (file.stored.size() != file.size) return std::unexpected(damaged(file));
        return Bytes(file.stored.begin(), file.stored.end());
    }
    Bytes out(file.size);
    size_t out_size = out.size();
    if (file.size == 0) return out;
    auto r = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &out_size, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::unexpected(damaged(file));
    return out;
}

namespace {

Served text_answer(int status, const std::string& text) {
    auto bytes = std::make_shared<const Bytes>(text.begin(), text.end());
    return Served{status, "text/plain; charset=utf-8", "no-store", *bytes, bytes};
}

} // namespace

EmbeddedStore::EmbeddedStore(std::span<const EmbeddedFile> files) {
    entries_.reserve(files.size());
    for (const auto& f : files) {
        auto entry = std::make_unique<Entry>();
        entry->file = &f;
        by_path_.emplace(f.path, entry.get()); // the first of two equal paths wins, as a scan would
        entries_.push_back(std::move(entry));
    }
}

Served EmbeddedStore::serve(std::string_view uri) {
    const std::string path = request_path(uri);
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return text_answer(404, "not found: " + path);
    Entry& e = *it->second;
    if (e.file->encoding == Stored::raw) {
        if (e.file->stored.size() != e.file->size) return text_answer(500, damaged(*e.file));
        return Served{200, content_type_for(path), cache_control_for(path), e.file->stored, nullptr};
    }
    std::call_once(e.decoded, [&e] {
        auto body = decompress(*e.file);
        if (body)
            e.kept = std::make_shared<const Bytes>(std::move(*body));
        else
            e.error = body.error();
        e.done.store(true, std::memory_order_release);
    });
    if (!e.kept) return text_answer(500, e.error);
    return Served{200, content_type_for(path), cache_control_for(path), *e.kept, e.kept};
}

bool EmbeddedStore::is_decoded(std::string_view path) const {
    auto it = by_path_.find(path);
    return it != by_path_.end() && it->second->done.load(std::memory_order_acquire) && it->second->kept;
}

void EmbeddedStore::decode_start_files() {
    const Served page = serve("/index.html");
    if (page.status != 200) return;
    const std::string_view html(reinterpret_cast<const char*>(page.body.data()), page.body.size());
    for (const std::string& path : named_assets(html))
        (void)serve(path);
}

} // namespace tavrin::framework
