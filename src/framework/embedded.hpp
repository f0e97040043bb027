// Serving the embedded interface files: lookup by request path, Content-Type and Cache-Control by
// name, and brotli decompression of the stored bytes, done once per file and kept (raw files are
// served in place).
#pragma once

#include "framework/types.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin::framework {

using Bytes = std::vector<std::uint8_t>;

struct Served {
    int status = 200;
    std::string content_type;
    std::string cache_control;
    std::span<const std::uint8_t> body;
    // what holds body's bytes: the decoded copy shared with every later answer of the same file, or
    // null when body points into the program's own stored bytes (which live as long as it does)
    std::shared_ptr<const Bytes> keep;
};

// "app://app/index.html?x#y" -> "/index.html"; "app://app/" -> "/index.html".
std::string request_path(std::string_view uri);

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

std::string content_type_for(std::string_view path);

// Vite names what it builds under /assets/ "name-HASH.ext": such a name never changes its bytes,
// so it may be kept for good; everything else (index.html, public files) is checked each load.
bool is_hashed_asset(std::string_view path);
std::string cache_control_for(std::string_view path);

// The built files a page names in its src="" and href="" attributes under /assets/ (its script and
// stylesheet), each once, in the page's order.
std::vector<std::string> named_assets(std::string_view html);

// A brotli file's bytes decoded; a raw one's copied (only tests and the bench want a copy of it).
std::expected<Bytes, std::string> decompress(const EmbeddedFile& file);

// The embedded files of one program. A brotli file is decoded on its first request and kept, a raw
// one is served in place: later requests cost a lookup. Safe to call from any thread.
class EmbeddedStore {
  public:
    explicit EmbeddedStore(std::span<const EmbeddedFile> files);
    EmbeddedStore(const EmbeddedStore&) = delete;
    EmbeddedStore& operator=(const EmbeddedStore&) = delete;

    // The whole answer for one request: 200 with the file, 404 or 500 with a short text.
    Served serve(std::string_view uri);

    // Decodes the start page and the files it names, so their first requests find them ready (a
    // request that comes during it waits for that file's decoding, which is never done twice).
    void decode_start_files();

    // Whether a brotli file's decoded bytes are kept (a raw one never needs them).
    bool is_decoded(std::string_view path) const;

  private:
    struct Entry {
        const EmbeddedFile* file = nullptr;
        std::once_flag decoded;
        std::shared_ptr<const Bytes> kept;
        std::string error;
        std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<std::string_view, Entry*> by_path_;
};

} // namespace tavrin::framework
